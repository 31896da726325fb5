// Speeded-Up Robust Features: fast-Hessian keypoints on box filters over an
// integral image, Haar-wavelet orientation and a 64/128-float descriptor.
// Behaves as any OpenCV detector; its descriptors compare with NORM_L2.
#pragma once

#include <opencv2/features2d.hpp>

namespace cv {
namespace tav {
namespace features2d {

class SURF : public cv::Feature2D {
 public:
  // Nothing is validated here; a detection reports bad values.
  static cv::Ptr<SURF> create(double hessianThreshold = 100, int nOctaves = 4, int nOctaveLayers = 3,
                              bool extended = false, bool upright = false);

  virtual void setHessianThreshold(double hessianThreshold) = 0;
  virtual double getHessianThreshold() const = 0;
  virtual void setNOctaves(int nOctaves) = 0;
  virtual int getNOctaves() const = 0;
  virtual void setNOctaveLayers(int nOctaveLayers) = 0;
  virtual int getNOctaveLayers() const = 0;
  virtual void setExtended(bool extended) = 0;
  virtual bool getExtended() const = 0;
  virtual void setUpright(bool upright) = 0;
  virtual bool getUpright() const = 0;
};

}  // namespace features2d
}  // namespace tav
}  // namespace cv
