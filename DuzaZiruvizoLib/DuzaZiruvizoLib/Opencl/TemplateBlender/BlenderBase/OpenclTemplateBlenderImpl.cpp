/*
 * Builds lookup tables once per init, then picks one blend kernel per plane from the current
 * settings. In build, getMap has to come first: it makes the sphere directions and lens rectangles
 * that getAlpha, the colour objects and the VR180 mask read. Per-lens tables are stacked in one
 * image, lens i starting at row i * mapHeight_. A frame goes from blendImage through blend, which
 * turns host images into GPU ones, to blendPlane, which hands the shared tables to the kernels.
 * Replacements given to setAlpha or setFisheye2SphereMap belong after init, because the next init
 * builds those tables anew.
 */
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "DuzaZiruvizoLib/Opencl/ColorAdjustment/OpenclColorAdjustmentImpl.h"
#include "DuzaZiruvizoLib/Opencl/OpenclKernel.h"
#include "DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderUtils.h"
#include "DuzaZiruvizoLib/TemplateBlender/ColorAdjust/ColorAdjust.h"
#include "DuzaZiruvizoLib/transform.h"
#include "llog/llog.h"

namespace tav {
namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/Opencl/TemplateBlender/BlenderBase/OpenclTemplateBlenderImpl";

cv::UMat identity() {
  cv::UMat u;
  cv::Mat(cv::Matx33f::eye()).copyTo(u);
  return u;
}

// Keeps the first failure.
struct FirstFailure {
  // Positive statuses count as success. Once a failure is stored, later calls return it even when
  // their own step succeeded, so one test after several steps is enough. The steps themselves
  // still run, because the argument is evaluated before the call.
  int status = 0;
  int operator()(int s) {
    if (status == 0 && s < 0) status = s;
    return status;
  }
};

}  // namespace

// The blends refuse a rotation of fewer than nine floats, so an identity matrix stands in until
// setRotation is called.
OpenclTemplateBlenderImpl::OpenclTemplateBlenderImpl() : rotation(identity()) {}
OpenclTemplateBlenderImpl::~OpenclTemplateBlenderImpl() = default;

// The blender type is read at the moment of the call, so it has to be set beforehand. Turning the
// flag on after init does not create the colour object; blendPlane therefore tests the pointer as
// well as the flag.
void OpenclTemplateBlenderImpl::setColorAdjustment(bool on) {
  colorAdjustment_ = on && (blenderType_ == BLENDER_OPENCL_BGR || blenderType_ == BLENDER_OPENCL_RAW);
}

void OpenclTemplateBlenderImpl::setRotation(const cv::_InputArray& r) {
  // Copied: a matrix over a caller's array may be gone by the next blend.
  if (r.empty() || r.dims() != 2 || r.rows() != 3 || r.cols() != 3 || r.type() != CV_32FC1) {
    LLOG_AT(kSource, "setRotation", kLogE) << "rotation must be a 3 x 3 one-channel float matrix, got "
                                           << r.cols() << " x " << r.rows() << " of type " << r.type();
    return;
  }
  // Copying into a fresh image leaves the old buffer unchanged for anyone who still shares it.
  cv::UMat copy;
  r.copyTo(copy);
  rotation = copy;
  rotationSet = true;
}

// The lists are cleared first, so a shorter new list also removes the logos of the planes beyond
// it. A logo without an alpha entry keeps an empty alpha, and the blend of that plane is then
// refused for the size mismatch.
void OpenclTemplateBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& logos,
                                             const std::vector<cv::_InputArray>& alphas) {
  logoImages.assign(logos.size(), cv::UMat());
  logoAlphas.assign(logos.size(), cv::UMat());
  for (size_t i = 0; i < logos.size(); ++i) {
    logos[i].copyTo(logoImages[i]);
    if (i < alphas.size()) alphas[i].copyTo(logoAlphas[i]);
  }
}

int OpenclTemplateBlenderImpl::init(const std::string& offset) {
  beforeInit();
  // Cleared before any table is touched, so a failure halfway cannot leave the blender ready with
  // a mix of old and new tables. It is true again by the time afterInit runs, which happens on
  // success alone.
  ready_ = false;
  const int status = build(offset);
  if (status != 0) return status;
  ready_ = true;
  afterInit();
  return 0;
}

int OpenclTemplateBlenderImpl::build(const std::string& offset) {
  if (!cv::ocl::useOpenCL()) {
    LLOG_AT(kSource, "init", kLogE)
        << "no OpenCL device is usable: OPENCV_OPENCL_DEVICE must name a device that OpenCV can open";
    return -2;
  }
  offsetString_ = offset;
  setOffset(offset);
  // A negative lens count would become a huge size_t, hence the clamp to zero.
  const size_t n = static_cast<size_t>(std::max(lensNum_, 0));
  // The vectors are indexed by lens further on, so each must reach the lens count. Images need two
  // pixels per side because getMap divides by width - 1 and height - 1.
  bool usable = lensNum_ == 2 && lensTypes_.size() >= n && euler1_.size() >= n && euler2_.size() >= n &&
                euler3_.size() >= n && circleX_.size() >= n && circleY_.size() >= n && circleR_.size() >= n &&
                imageWidths_.size() >= n && imageHeights_.size() >= n;
  for (size_t k = 0; usable && k < n; ++k) usable = imageWidths_[k] >= 2 && imageHeights_[k] >= 2;
  if (!usable) {
    LLOG_AT(kSource, "init", kLogE) << "offset must describe two lenses with images of at least 2 x 2, got "
                                    << lensNum_ << " lenses: \"" << offset << "\"";
    return -1;
  }
  // The sphere kernel divides by height - 1, which is zero for a table of one row.
  if (mapWidth_ < 2 || mapHeight_ < 2) {
    LLOG_AT(kSource, "init", kLogE) << "table of " << mapWidth_ << " x " << mapHeight_ << " cells is below 2 x 2";
    return -1;
  }

  FirstFailure first;
  if (first(getMap(panoType_)) != 0) return first.status;
  if (first(getAlpha(panoType_, blendAngle_)) != 0) return first.status;
  const Lens::LENSTYPE lensType = lensTypes_[0];
  if (colorAdjustment_) {
    if (first(getAlpha(panoType_, blendAngle_)) != 0) return first.status;
    colorAdjustment = std::make_shared<OpenclColorAdjustment>();
    colorAdjustment->setOffset(offsetModel_);
    // All three setters run even if an early one fails; the single test below them reports the
    // first failure.
    first(colorAdjustment->setSphereMap(sphereMap));
    first(colorAdjustment->setEye2SphereAlpha({leftAlpha, rightAlpha}));
    first(colorAdjustment->setEye2SphereMap(fisheye2SphereMap));
    if (lensType == 15) first(colorAdjustment->setBGRAlphaCompensate(true));
    if (first.status != 0) return first.status;
    // The blender's alphas become images of their own again.
    if (first(getAlpha(panoType_, blendAngle_)) != 0) return first.status;
  }
  if (lensType == 27) {
    // ColorAdjust works on host matrices, so the tables are downloaded, and its result is uploaded
    // again as the gain table that blendPlane uses for this lens type. The map holds two stacked
    // planes: with mapHeight_ 50, lens 0 is rows 0 to 49 and lens 1 rows 50 to 99.
    cv::Mat hostSphere, hostLeft, hostRight, hostMap;
    sphereMap.copyTo(hostSphere);
    leftAlpha.copyTo(hostLeft);
    rightAlpha.copyTo(hostRight);
    fisheye2SphereMap.copyTo(hostMap);
    colorAdjust = std::make_shared<ColorAdjust>();
    colorAdjust->setOffset(offset);
    colorAdjust->setSphereMap(hostSphere);
    colorAdjust->setEye2SphereAlpha({hostLeft, hostRight});
    colorAdjust->setEye2SphereMap({hostMap.rowRange(0, mapHeight_), hostMap.rowRange(mapHeight_, 2 * mapHeight_)});
    colorAdjust->init();
    cv::UMat uploaded;
    colorAdjust->getCompensation().copyTo(uploaded);
    compensation = uploaded;
  }
  if (panoType_ == PANO_VR180 && first(opencl_template::getVR180MaskAlpha(vr180MaskAlpha, sphereMap)) != 0)
    return first.status;
  return 0;
}

// For each lens, turns the sphere directions into that lens's frame and projects them to
// normalised image positions. It replaces sphereMap, fisheye2SphereMap and lensRects together, so
// alphas built from an earlier call have to be rebuilt too.
int OpenclTemplateBlenderImpl::getMap(PANOTYPE pano) {
  const int W = mapWidth_, H = mapHeight_;
  FirstFailure first;
  // Zero-filled: a failed kernel leaves zeros, not whatever the buffer held.
  sphereMap = cv::UMat(H, W, CV_32FC3, cv::Scalar::all(0));
  first(opencl_template::getSphereMap(sphereMap));
  fisheye2SphereMap = cv::UMat(lensNum_ * H, W, CV_32FC2, cv::Scalar::all(0));
  lensRects.clear();
  // For a table of 100 x 50 cells, lens 1 gets the rectangle at (0, 50) of size 100 x 50.
  for (int i = 0; i < lensNum_; ++i) lensRects.emplace_back(0, i * H, W, H);
  Lens::LENSVER version = 0;
  offsetModel_.getVersion(version);
  for (int i = 0; i < lensNum_; ++i) {
    float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Each turn works on the matrix left by the one before, and rotations do not commute, so the
    // order pitch, yaw, roll is part of the result.
    Transform::rotPitch(euler2_[i] + 90.0f, R);
    Transform::rotYaw(euler3_[i], R);
    Transform::rotRoll(euler1_[i], R);
    // Exactly one of the two lenses gets the extra half turn: lens 0 for the equirect pano, lens 1
    // for the other pano types.
    if ((pano == PANO_EQUIRECT && i == 0) || (pano != PANO_EQUIRECT && i == 1)) Transform::rotYaw(180.0f, R);
    cv::UMat turn;
    cv::Mat(3, 3, CV_32FC1, R).copyTo(turn);
    // The table kernels refuse a view into a larger image, so the plane is built on its own and
    // copied into the stack at the end of the loop.
    cv::UMat plane(H, W, CV_32FC2, cv::Scalar::all(0));
    const int width = imageWidths_[i], height = imageHeights_[i];
    first(opencl_template::ocl_getMap(plane, sphereMap, circleX_[i], circleY_[i], circleR_[i], lensTypes_[i], width,
                                      height, W, H, turn));
    const bool mirrored = i == 0 && version == 5;
    if (mirrored) first(opencl_template::flipLeftMap(plane));
    // The table kernels write u = x / width, every reader samples at
    // u (width - 1): bring the plane into the readers' convention, so that
    // no sample lands up to a pixel off. After the mirror, 0.5 - u becomes
    // the CPU's (width / 2 - 1) / (width - 1) - u exactly.
    const float shift = mirrored ? 1.0f : 0.0f;
    // With width 5, pixel 4 is stored as 4 / 5 = 0.8; 0.8 * 5 / 4 gives 1.0, which a reader turns
    // back into pixel 4. Mirrored with width 8, pixel 1 is 0.125, flipped 0.375, and 0.375 * 8 / 7
    // - 1 / 7 = 2 / 7, which is pixel 2.
    const cv::Matx23f affine(static_cast<float>(width) / (width - 1), 0, -shift / (width - 1), 0,
                             static_cast<float>(height) / (height - 1), 0);
    cv::transform(plane, plane, affine);
    plane.copyTo(fisheye2SphereMap(lensRects[i]));
  }
  return first.status;
}

// Needs the sphereMap and lensRects of getMap. The angle comes from blendAngle_; the unnamed
// parameter is ignored. The three alpha images are allocated anew on each call, so holders of the
// earlier ones keep their contents.
int OpenclTemplateBlenderImpl::getAlpha(PANOTYPE pano, float) {
  const int W = mapWidth_, H = mapHeight_;
  FirstFailure first;
  // The alpha kernel writes just the cells inside its lens's reach, so the zero fill is what gives
  // the remaining cells their weight.
  sphereAlpha = cv::UMat(lensNum_ * H, W, CV_32FC1, cv::Scalar(0));
  leftAlpha = cv::UMat(H, W, CV_32FC1, cv::Scalar(0));
  rightAlpha = cv::UMat(H, W, CV_32FC1, cv::Scalar(0));
  first(opencl_template::getLeftSphereAlpha(leftAlpha, sphereMap, blendAngle_, minBlendAngle_, lensTypes_[0],
                                            lensNum_, 1));
  // The two weights add up to one in every cell: a left alpha of 0.25 gives a right alpha of 0.75.
  cv::subtract(cv::Scalar(1.0), leftAlpha, rightAlpha);
  // For the equirect pano the planes are complementary, left for lens 0 and right for lens 1. For
  // other pano types both planes hold the right alpha.
  rightAlpha.copyTo(sphereAlpha(lensRects[1]));
  (pano == PANO_EQUIRECT ? leftAlpha : rightAlpha).copyTo(sphereAlpha(lensRects[0]));
  first(opencl_template::getAlphaIndex(sphereAlpha, alphaIndex, W, H, lensNum_));
  return first.status;
}

// Before the first getMap there are no rectangles, so nothing is stored. Entries beyond the lens
// count are ignored, and a bad entry is skipped while the others still apply. leftAlpha and
// rightAlpha do not change, so their getters keep returning the built weights.
void OpenclTemplateBlenderImpl::setAlpha(const cv::_InputArray& alphas) {
  std::vector<cv::Mat> list;
  alphas.getMatVector(list);
  const size_t count = std::min(list.size(), lensRects.size());
  for (size_t i = 0; i < count; ++i) {
    if (list[i].type() != CV_32FC1 || list[i].empty()) {
      LLOG_AT(kSource, "setAlpha", kLogE) << "alpha " << i << " must be one-channel float, got type "
                                          << list[i].type();
      continue;
    }
    cv::Mat resized;
    cv::resize(list[i], resized, cv::Size(mapWidth_, mapHeight_), 0, 0, cv::INTER_LINEAR);
    resized.copyTo(sphereAlpha(lensRects[i]));
  }
}

void OpenclTemplateBlenderImpl::setFisheye2SphereMap(const cv::_InputArray& map) {
  if (map.empty() || map.type() != CV_32FC2 || map.cols() != mapWidth_ || map.rows() != lensNum_ * mapHeight_ ||
      lensNum_ < 1) {
    LLOG_AT(kSource, "setFisheye2SphereMap", kLogE)
        << "table must be " << lensNum_ << " planes of " << mapWidth_ << " x " << mapHeight_ << " CV_32FC2, got "
        << map.cols() << " x " << map.rows() << " of type " << map.type();
    return;
  }
  if (map.kind() == cv::_InputArray::UMAT) {
    // The buffer is shared, so later writes by the caller show up in the following blends.
    fisheye2SphereMap = map.getUMat();
  } else {
    // Copying straight into the member could overwrite a buffer that a caller of the getter or an
    // earlier setter still shares.
    cv::UMat copy;
    map.copyTo(copy);
    fisheye2SphereMap = copy;
  }
}

// A UMat output shares the table's buffer, while a Mat output receives a copy.
void OpenclTemplateBlenderImpl::getLeftAlpha(cv::_InputOutputArray out) { out.assign(leftAlpha); }
void OpenclTemplateBlenderImpl::getRightAlpha(cv::_InputOutputArray out) { out.assign(rightAlpha); }
// Leaves the output alone until getMap has filled the rectangles. A UMat output becomes a view
// into the stacked table, not an image of its own.
void OpenclTemplateBlenderImpl::getLeftMap(cv::_InputOutputArray out) {
  if (lensRects.size() > 0) out.assign(fisheye2SphereMap(lensRects[0]));
}
void OpenclTemplateBlenderImpl::getRightMap(cv::_InputOutputArray out) {
  if (lensRects.size() > 1) out.assign(fisheye2SphereMap(lensRects[1]));
}

int OpenclTemplateBlenderImpl::blendImage(const cv::_InputArray& in, cv::_InputOutputArray out) {
  if (!ready_) {
    LLOG_AT(kSource, "blendImage", kLogE) << "blender is not ready: init was not run or failed";
    return -1;
  }
  const int kind = in.kind();
  if (kind == cv::_InputArray::UMAT || kind == cv::_InputArray::MAT) return blend(in, out, 0);
  if (kind == cv::_InputArray::STD_VECTOR_UMAT || kind == cv::_InputArray::STD_VECTOR_MAT) {
    const size_t count = in.total();
    const int outKind = out.kind();
    if ((outKind != cv::_InputArray::STD_VECTOR_UMAT && outKind != cv::_InputArray::STD_VECTOR_MAT) ||
        out.total() < count) {
      LLOG_AT(kSource, "blendImage", kLogE) << "output list holds fewer planes than the " << count << " input planes";
      return -5;
    }
    // Stops at the first failing plane; the planes before it have already been written.
    for (size_t i = 0; i < count; ++i) {
      const int p = static_cast<int>(i);
      const int status = outKind == cv::_InputArray::STD_VECTOR_UMAT ? blend(in.getUMat(p), out.getUMatRef(p), p)
                                                                      : blend(in.getUMat(p), out.getMatRef(p), p);
      if (status != 0) return status;
    }
    return 0;
  }
  LLOG_AT(kSource, "blendImage", kLogE) << "input of kind " << (kind >> cv::_InputArray::KIND_SHIFT)
                                        << " is not an image or a list of images";
  return -5;
}

int OpenclTemplateBlenderImpl::blend(const cv::_InputArray& in, cv::_InputOutputArray out, int plane) {
  if (!ready_) {
    LLOG_AT(kSource, "blend", kLogE) << "blender is not ready: init was not run or failed";
    return -1;
  }
  const cv::UMat src = in.getUMat();
  if (out.kind() == cv::_InputArray::UMAT) return blendPlane(src, out.getUMatRef(), plane);
  if (out.kind() != cv::_InputArray::MAT) {
    LLOG_AT(kSource, "blend", kLogE) << "output of plane " << plane << " is not an image";
    return -5;
  }
  // A host output takes the result only when the blend succeeded.
  cv::Mat& host = out.getMatRef();
  // The blend takes its size and pixel type from the output, so the temporary image must match the
  // host one.
  cv::UMat result(host.size(), host.type());
  const int status = blendPlane(src, result, plane);
  if (status == 0) result.copyTo(host);
  return status;
}

int OpenclTemplateBlenderImpl::blendPlane(const cv::UMat& src, cv::UMat& dst, int plane) {
  // One frame holds both fisheye circles, so the same image serves as both lens pictures; these
  // are headers and no pixels are copied.
  const std::vector<cv::UMat> images{src, src};
  cv::UMat logo, logoAlpha;
  // A plane without a logo entry keeps empty images, which select the kernel without a logo.
  if (plane >= 0 && plane < static_cast<int>(logoImages.size())) {
    logo = logoImages[plane];
    logoAlpha = logoAlphas[plane];
  }
  const int W = mapWidth_, H = mapHeight_, n = lensNum_;
  // Measured on every call, before the choice; failed gains never blend.
  const bool colourOn = colorAdjustment_ && colorAdjustment != nullptr;
  cv::UMat bgrAlpha;
  if (colourOn) {
    const int status = colorAdjustment->setImage(images);
    if (status != 0) return status;
    colorAdjustment->getBGRAlpha(bgrAlpha);
  }
  // The order of the tests ranks the settings. A cube map ignores the pano type and takes no gain
  // table, even if gains were just measured. For equirect output, lens type 27 with the OpenCL BGR
  // type uses the host compensation ahead of the measured gains, and both come before the pano
  // type is looked at.
  if (transformType_ == TRANSFORM_CUBEMAP) {
    return opencl_template::alphaCubeBlendLogo(images, dst, fisheye2SphereMap, sphereAlpha, alphaIndex, sphereMap,
                                               rotation, logo, logoAlpha, rotationSet, W, H, n, 0);
  }
  if (transformType_ == TRANSFORM_EQUIRECT) {
    if (lensTypes_[0] == 27 && blenderType_ == BLENDER_OPENCL_BGR) {
      return opencl_template::alphaBlendLogo(images, dst, fisheye2SphereMap, sphereAlpha, compensation, alphaIndex,
                                             sphereMap, rotation, logo, logoAlpha, rotationSet, W, H, n, 0);
    }
    if (colourOn) {
      return opencl_template::alphaBlendLogo(images, dst, fisheye2SphereMap, sphereAlpha, bgrAlpha, alphaIndex,
                                             sphereMap, rotation, logo, logoAlpha, rotationSet, W, H, n, 0);
    }
    if (panoType_ == PANO_VR180) {
      // Plane 0 gets background 0; later planes get 128 unless the blender type is
      // BLENDER_CPU_BGR.
      const int background = plane > 0 && blenderType_ != BLENDER_CPU_BGR ? 128 : 0;
      return opencl_template::alphaBlend3d_PanoLeftRight(images, dst, vr180MaskAlpha, fisheye2SphereMap, sphereMap,
                                                         rotation, rotationSet, W, H, n, background);
    }
    if (panoType_ == PANO_EQUIRECT) {
      return opencl_template::alphaBlendLogo(images, dst, fisheye2SphereMap, sphereAlpha, alphaIndex, sphereMap,
                                             rotation, logo, logoAlpha, rotationSet, W, H, n, 0);
    }
  }
  LLOG_AT(kSource, "blend", kLogE) << "plane " << plane << " not blended: no blend for transform type "
                                   << transformType_ << " and pano type " << panoType_;
  return -5;
}

}  // namespace tav
