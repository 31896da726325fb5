/*
 * Finds blob-like keypoints in an 8-bit image and describes each by 64 or 128 floats, using box
 * filters on an integral image. detectAndCompute makes the grey image and its integral, then
 * fastHessianDetector fills determinant and trace maps per filter size and searches them for peaks
 * in position and scale. SURFInvoker next gives each keypoint an angle and, if wanted, a
 * descriptor row. It marks keypoints it can't measure with size -1, and detectAndCompute squeezes
 * those out at the end. The passes run in parallel, and each needs the one before it to be
 * complete.
 */
#include "surf_impl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace cv {
namespace tav {
namespace features2d {

namespace {

constexpr const char* kSource = "DuzaZiruvizoLib/DuzaZiruvizoLib/features/surf/src/surf";
constexpr int kHaarSize0 = 9;
constexpr int kHaarSizeInc = 6;

// Raised with the condition's own text; CV_Assert would stringify our code.
#define SURF_REQUIRE(cond, text, func)                               \
  do {                                                               \
    if (!(cond)) cv::error(cv::Error::StsAssert, text, func, kSource, __LINE__); \
  } while (0)

// Expects sum to be the integral image, one row and column larger than the image, hence the minus
// ones. The maps are allocated here, before the threads start, so the build pass only writes into
// them.
void fastHessianDetector(const Mat& sum, const Mat& maskSum, std::vector<KeyPoint>& keypoints, int nOctaves,
                         int nOctaveLayers, float hessianThreshold) {
  const SurfLayerTable table = makeLayerTable(sum.rows - 1, sum.cols - 1, nOctaves, nOctaveLayers);
  const int nTotalLayers = static_cast<int>(table.sizes.size());
  std::vector<Mat> dets(nTotalLayers), traces(nTotalLayers);
  for (int k = 0; k < nTotalLayers; k++) {
    dets[k].create(table.mapSizes[k], CV_32F);
    traces[k].create(table.mapSizes[k], CV_32F);
  }
  keypoints.clear();
  parallel_for_(Range(0, nTotalLayers), SURFBuildInvoker(sum, table.sizes, table.steps, dets, traces));
  // parallel_for_ returns when its whole range is done, so the search sees finished maps,
  // including those of the neighbouring layers.
  parallel_for_(Range(0, static_cast<int>(table.middleIndices.size())),
                SURFFindInvoker(sum, maskSum, dets, traces, table.sizes, table.steps, table.middleIndices, keypoints,
                                nOctaveLayers, hessianThreshold));
  // Threads append peaks in whatever order they find them; sorting makes the result repeatable and
  // puts the strongest first.
  std::sort(keypoints.begin(), keypoints.end(), KeypointGreater());
}

}  // namespace

// Scales boxes given as x1, y1, x2, y2, weight from an oldSize grid to newSize, and stores their
// corners as offsets from the filter's top-left element. widthStep counts elements, not bytes, so
// callers passing sum.cols rely on an integral image without row padding. Dividing by the box area
// keeps responses comparable between sizes. From 9 to 15, the box 0, 2, 3, 7 becomes 0, 3, 5, 12,
// and weight 1 becomes 1/45.
void resizeHaarPattern(const int src[][5], SurfHF* dst, int n, int oldSize, int newSize, int widthStep) {
  const float ratio = static_cast<float>(newSize) / oldSize;
  for (int k = 0; k < n; k++) {
    const int dx1 = cvRound(ratio * src[k][0]);
    const int dy1 = cvRound(ratio * src[k][1]);
    const int dx2 = cvRound(ratio * src[k][2]);
    const int dy2 = cvRound(ratio * src[k][3]);
    dst[k].p0 = dy1 * widthStep + dx1;
    dst[k].p1 = dy2 * widthStep + dx1;
    dst[k].p2 = dy1 * widthStep + dx2;
    dst[k].p3 = dy2 * widthStep + dx2;
    dst[k].w = src[k][4] / static_cast<float>((dx2 - dx1) * (dy2 - dy1));
  }
}

// Lists the filter layers octave by octave. Each octave has two layers more than nOctaveLayers,
// because a peak search needs a smaller and a larger neighbour. With 2 layers, octave 0 has sizes
// 9, 15, 21, 27 at step 1 and octave 1 has 18, 30, 42, 54 at step 2; the middle indices are 1, 2,
// 5, 6.
SurfLayerTable makeLayerTable(int rows, int cols, int nOctaves, int nOctaveLayers) {
  SurfLayerTable t;
  for (int octave = 0; octave < nOctaves; octave++) {
    // Past 2^30 no filter fits any image; saturate instead of overflowing.
    const int shift = std::min(octave, 30);
    const int step = 1 << shift;
    for (int layer = 0; layer < nOctaveLayers + 2; layer++) {
      const long long size = static_cast<long long>(kHaarSize0 + kHaarSizeInc * layer) << shift;
      if (layer > 0 && layer <= nOctaveLayers) t.middleIndices.push_back(static_cast<int>(t.sizes.size()));
      t.sizes.push_back(static_cast<int>(std::min<long long>(size, INT_MAX)));
      t.steps.push_back(step);
      // Layers of one octave share a step and so a map size, which lets the search use the same
      // cell index in three maps.
      t.mapSizes.emplace_back(cols / step, rows / step);
    }
  }
  return t;
}

// Fills one layer's maps with the approximated Hessian's determinant and trace, one cell for each
// sampleStep pixels.
void calcLayerDetAndTrace(const Mat& sum, int size, int sampleStep, Mat& det, Mat& trace) {
  static const int dx_s[3][5] = {{0, 2, 3, 7, 1}, {3, 2, 6, 7, -2}, {6, 2, 9, 7, 1}};
  static const int dy_s[3][5] = {{2, 0, 7, 3, 1}, {2, 3, 7, 6, -2}, {2, 6, 7, 9, 1}};
  static const int dxy_s[4][5] = {{1, 1, 4, 4, 1}, {5, 1, 8, 4, -1}, {1, 5, 4, 8, -1}, {5, 5, 8, 8, 1}};
  // A filter larger than the image leaves its maps unfilled. The search never reads them, because
  // its margin for that size leaves no cells to visit.
  if (size > sum.rows - 1 || size > sum.cols - 1) return;

  SurfHF Dx[3], Dy[3], Dxy[4];
  resizeHaarPattern(dx_s, Dx, 3, 9, size, sum.cols);
  resizeHaarPattern(dy_s, Dy, 3, 9, size, sum.cols);
  resizeHaarPattern(dxy_s, Dxy, 4, 9, size, sum.cols);

  const int samples_i = 1 + (sum.rows - 1 - size) / sampleStep;
  const int samples_j = 1 + (sum.cols - 1 - size) / sampleStep;
  // Results are stored under the filter's centre rather than its corner, so that equal cells of
  // different layers mean the same place. Size 15 at step 1 puts its first sample in cell 7; size
  // 9 puts it in cell 4.
  const int margin = (size / 2) / sampleStep;
  for (int i = 0; i < samples_i; i++) {
    const int* sum_ptr = sum.ptr<int>(i * sampleStep);
    float* det_ptr = det.ptr<float>(i + margin) + margin;
    float* trace_ptr = trace.ptr<float>(i + margin) + margin;
    for (int j = 0; j < samples_j; j++, sum_ptr += sampleStep) {
      const float dx = calcHaarPattern(sum_ptr, Dx, 3);
      const float dy = calcHaarPattern(sum_ptr, Dy, 3);
      const float dxy = calcHaarPattern(sum_ptr, Dxy, 4);
      // The factor 0.81, or 0.9 squared, is SURF's usual weight to balance the box filters against
      // true Gaussian derivatives.
      det_ptr[j] = dx * dy - 0.81f * dxy * dxy;
      trace_ptr[j] = dx + dy;
    }
  }
}

// Refines a peak by fitting a quadratic to its 3 x 3 x 3 neighbourhood: b is the negative gradient
// and A the matrix of second derivatives, both from finite differences. The solution is an offset
// in cells and layers. With neighbours 4 and 6 left and right of a centre of 10 and no mixed
// terms, b is -1, the curvature -10 and the offset 0.1, or 0.2 pixels at a step of 2. Returns
// false and leaves kpt alone when an offset exceeds 1.
bool interpolateKeypoint(const float N9[3][9], int dx, int dy, int ds, KeyPoint& kpt) {
  const Vec3f b(-(N9[1][5] - N9[1][3]) / 2, -(N9[1][7] - N9[1][1]) / 2, -(N9[2][4] - N9[0][4]) / 2);
  const float hxy = (N9[1][8] - N9[1][6] - N9[1][2] + N9[1][0]) / 4;
  const float hxs = (N9[2][5] - N9[2][3] - N9[0][5] + N9[0][3]) / 4;
  const float hys = (N9[2][7] - N9[2][1] - N9[0][7] + N9[0][1]) / 4;
  const Matx33f A(N9[1][3] - 2 * N9[1][4] + N9[1][5], hxy, hxs,
                  hxy, N9[1][1] - 2 * N9[1][4] + N9[1][7], hys,
                  hxs, hys, N9[0][4] - 2 * N9[1][4] + N9[2][4]);
  // The small-matrix LU solve is the determinant rule; a singular system
  // returns zeros, which drops the candidate below.
  const Vec3f x = A.solve(b, DECOMP_LU);
  const bool ok = (x[0] != 0 || x[1] != 0 || x[2] != 0) && std::abs(x[0]) <= 1 && std::abs(x[1]) <= 1 &&
                  std::abs(x[2]) <= 1;
  if (ok) {
    kpt.pt.x += x[0] * dx;
    kpt.pt.y += x[1] * dy;
    kpt.size = static_cast<float>(cvRound(kpt.size + x[2] * ds));
  }
  return ok;
}

// Strongest response first; the other fields break ties so that the order doesn't depend on which
// thread found a point first. Equal points must compare false both ways, as std::sort requires a
// strict ordering.
bool KeypointGreater::operator()(const KeyPoint& a, const KeyPoint& b) const {
  if (a.response != b.response) return a.response > b.response;
  if (a.size != b.size) return a.size > b.size;
  if (a.octave != b.octave) return a.octave > b.octave;
  if (a.pt.y != b.pt.y) return a.pt.y > b.pt.y;
  return a.pt.x < b.pt.x;
}

// Needs no lock, since each index writes only its own pair of maps.
void SURFBuildInvoker::operator()(const Range& range) const {
  for (int i = range.start; i < range.end; i++) {
    calcLayerDetAndTrace(sum_, sizes_[i], sampleSteps_[i], dets_[i], traces_[i]);
  }
}

// Static, so one lock serves all searches in the process, even those filling different vectors. It
// is held just for the append.
cv::Mutex SURFFindInvoker::findMaximaInLayer_m;

void SURFFindInvoker::findMaximaInLayer(const Mat& sum, const Mat& maskSum, const std::vector<Mat>& dets,
                                        const std::vector<Mat>& traces, const std::vector<int>& sizes,
                                        std::vector<KeyPoint>& keypoints, int octave, int layer,
                                        float hessianThreshold, int sampleStep) {
  static const int dm[1][5] = {{0, 0, 9, 9, 1}};
  SurfHF Dm;
  const int size = sizes[layer];
  const int layer_rows = (sum.rows - 1) / sampleStep;
  const int layer_cols = (sum.cols - 1) / sampleStep;
  // Taken from the next larger filter, whose unfilled border is the widest of the three layers.
  // The extra cell allows for the neighbours at i - 1 and j - 1.
  const int margin = (sizes[layer + 1] / 2) / sampleStep + 1;
  if (!maskSum.empty()) resizeHaarPattern(dm, &Dm, 1, 9, size, maskSum.cols);

  // Row distance in floats rather than bytes, for stepping d1, d2 and d3 up and down a row.
  const int step = static_cast<int>(dets[layer].step / dets[layer].elemSize());
  for (int i = margin; i < layer_rows - margin; i++) {
    const float* det_ptr = dets[layer].ptr<float>(i);
    const float* trace_ptr = traces[layer].ptr<float>(i);
    for (int j = margin; j < layer_cols - margin; j++) {
      const float val0 = det_ptr[j];
      if (!(val0 > hessianThreshold)) continue;
      // Integer divisions in this order: t*i - S/2 can differ.
      const int sum_i = sampleStep * (i - (size / 2) / sampleStep);
      const int sum_j = sampleStep * (j - (size / 2) / sampleStep);

      if (!maskSum.empty()) {
        const float mval = calcHaarPattern(&maskSum.at<int>(sum_i, sum_j), &Dm, 1);
        // The mask sum holds ones and zeros, so mval is the share of the filter's square inside
        // the mask. For size 9 at least 41 of 81 pixels must be set.
        if (mval < 0.5f) continue;
      }

      const float* d1 = &dets[layer - 1].at<float>(i, j);
      const float* d2 = &dets[layer].at<float>(i, j);
      const float* d3 = &dets[layer + 1].at<float>(i, j);
      const float N9[3][9] = {
          {d1[-step - 1], d1[-step], d1[-step + 1], d1[-1], d1[0], d1[1], d1[step - 1], d1[step], d1[step + 1]},
          {d2[-step - 1], d2[-step], d2[-step + 1], d2[-1], d2[0], d2[1], d2[step - 1], d2[step], d2[step + 1]},
          {d3[-step - 1], d3[-step], d3[-step + 1], d3[-1], d3[0], d3[1], d3[step - 1], d3[step], d3[step + 1]}};
      bool isMax = true;
      for (int l = 0; l < 3 && isMax; l++) {
        for (int c = 0; c < 9; c++) {
          if (l == 1 && c == 4) continue;
          // The peak must be strictly greater than its 26 neighbours, so two equal cells side by
          // side both fail.
          if (!(val0 > N9[l][c])) {
            isMax = false;
            break;
          }
        }
      }
      if (!isMax) continue;

      // Centre of the pixels the filter covers: size 9 starting at 10 spans 10 to 18, with its
      // centre at 14.
      const float center_i = sum_i + (size - 1) * 0.5f;
      const float center_j = sum_j + (size - 1) * 0.5f;
      const float tr = trace_ptr[j];
      // The angle stays at -1 until SURFInvoker sets it. The last argument, class_id, keeps the
      // sign of the trace, which tells bright blobs from dark ones.
      KeyPoint kpt(center_j, center_i, static_cast<float>(size), -1, val0, octave, (tr > 0) - (tr < 0));
      const int ds = size - sizes[layer - 1];
      if (interpolateKeypoint(N9, sampleStep, sampleStep, ds, kpt)) {
        cv::AutoLock lock(findMaximaInLayer_m);
        keypoints.push_back(kpt);
      }
    }
  }
}

void SURFFindInvoker::operator()(const Range& range) const {
  for (int i = range.start; i < range.end; i++) {
    const int layer = middleIndices_[i];
    // middleIndices_ holds nOctaveLayers_ entries per octave, so with 2 layers entry 2, which is
    // layer 5, belongs to octave 1.
    const int octave = i / nOctaveLayers_;
    findMaximaInLayer(sum_, maskSum_, dets_, traces_, sizes_, keypoints_, octave, layer, hessianThreshold_,
                      sampleSteps_[layer]);
  }
}

// Prepares the weights shared by the keypoints. Only pointers to the arguments are kept, so they
// must outlive the invoker.
SURFInvoker::SURFInvoker(const Mat& img, const Mat& sum, std::vector<KeyPoint>& keypoints, Mat& descriptors,
                         bool extended, bool upright)
    : img_(&img), sum_(&sum), keypoints_(&keypoints), descriptors_(&descriptors), extended_(extended),
      upright_(upright) {
  const int nOriSampleBound = (2 * ORI_RADIUS + 1) * (2 * ORI_RADIUS + 1);
  apt_.resize(nOriSampleBound);
  aptw_.resize(nOriSampleBound);
  DW_.resize(PATCH_SZ * PATCH_SZ);

  const Mat G_ori = getGaussianKernel(2 * ORI_RADIUS + 1, 2.5f, CV_32F);
  for (int i = -ORI_RADIUS; i <= ORI_RADIUS; i++) {
    for (int j = -ORI_RADIUS; j <= ORI_RADIUS; j++) {
      // Keeps the grid points inside a circle, so that the orientation samples favour no
      // direction.
      if (i * i + j * j <= ORI_RADIUS * ORI_RADIUS) {
        SURF_REQUIRE(nOriSamples_ < nOriSampleBound, "nOriSamples <= nOriSampleBound", "SURFInvoker");
        apt_[nOriSamples_] = Point(i, j);
        aptw_[nOriSamples_++] = G_ori.at<float>(i + ORI_RADIUS, 0) * G_ori.at<float>(j + ORI_RADIUS, 0);
      }
    }
  }

  const Mat G_desc = getGaussianKernel(PATCH_SZ, 3.3f, CV_32F);
  for (int i = 0; i < PATCH_SZ; i++) {
    for (int j = 0; j < PATCH_SZ; j++) DW_[i * PATCH_SZ + j] = G_desc.at<float>(i, 0) * G_desc.at<float>(j, 0);
  }
}

// Handles a range of keypoints; ranges can run side by side because each index touches only its
// own keypoint and descriptor row. The buffers are local to the call for the same reason.
void SURFInvoker::operator()(const Range& range) const {
  static const int dx_s[2][5] = {{0, 0, 2, 4, -1}, {2, 0, 4, 4, 1}};
  static const int dy_s[2][5] = {{0, 0, 4, 2, 1}, {0, 2, 4, 4, -1}};
  constexpr int nOriSampleBound = (2 * ORI_RADIUS + 1) * (2 * ORI_RADIUS + 1);

  float X[nOriSampleBound], Y[nOriSampleBound], angle[nOriSampleBound];
  uchar PATCH[PATCH_SZ + 1][PATCH_SZ + 1];
  float DX[PATCH_SZ][PATCH_SZ], DY[PATCH_SZ][PATCH_SZ];
  Mat patch(PATCH_SZ + 1, PATCH_SZ + 1, CV_8U, PATCH);
  const int dsize = extended_ ? 128 : 64;
  const Mat& img = *img_;
  const Mat& sum = *sum_;
  // An empty descriptor matrix has null data; then only the angles are computed.
  const bool wantDescriptors = descriptors_ && descriptors_->data;

  float maxSize = 0;
  for (int k = range.start; k < range.end; k++) maxSize = std::max(maxSize, (*keypoints_)[k].size);
  // Sized for the largest keypoint in the range, so that one buffer serves them all.
  const int imaxSize = std::max(cvCeil((PATCH_SZ + 1) * maxSize * 1.2f / 9.0f), 1);
  cv::AutoBuffer<uchar> winbuf(static_cast<size_t>(imaxSize) * imaxSize);

  for (int k = range.start; k < range.end; k++) {
    KeyPoint& kp = (*keypoints_)[k];
    const Point2f center = kp.pt;
    // Scale of the keypoint, with the 9-pixel filter standing for 1.2. Size 9 gives a gradient
    // filter of 2 * round(2.4) = 4 pixels, size 21 one of 12.
    const float s = kp.size * 1.2f / 9.0f;
    const int grad_wav_size = 2 * cvRound(2 * s);
    if (sum.rows < grad_wav_size || sum.cols < grad_wav_size) {
      // A negative size marks the keypoint for removal in detectAndCompute. Erasing it here would
      // shift the indices other threads use.
      kp.size = -1;
      continue;
    }

    float descriptor_dir = 360.f - 90.f;
    if (!upright_) {
      SurfHF dx_t[2], dy_t[2];
      resizeHaarPattern(dx_s, dx_t, 2, 4, grad_wav_size, sum.cols);
      resizeHaarPattern(dy_s, dy_t, 2, 4, grad_wav_size, sum.cols);
      int nangle = 0;
      for (int kk = 0; kk < nOriSamples_; kk++) {
        const int x = cvRound(center.x + apt_[kk].x * s - static_cast<float>(grad_wav_size - 1) / 2);
        const int y = cvRound(center.y + apt_[kk].y * s - static_cast<float>(grad_wav_size - 1) / 2);
        // Keeps the filter's far corners, grad_wav_size further on, inside the integral image.
        if (y < 0 || y >= sum.rows - grad_wav_size || x < 0 || x >= sum.cols - grad_wav_size) continue;
        const int* ptr = &sum.at<int>(y, x);
        X[nangle] = calcHaarPattern(ptr, dx_t, 2) * aptw_[kk];
        Y[nangle] = calcHaarPattern(ptr, dy_t, 2) * aptw_[kk];
        nangle++;
      }
      if (nangle == 0) {
        kp.size = -1;
        continue;
      }
      Mat matX(1, nangle, CV_32F, X), matY(1, nangle, CV_32F, Y), matA(1, nangle, CV_32F, angle);
      phase(matX, matY, matA, true);

      float bestx = 0, besty = 0, descriptor_mod = 0;
      // Slides a window of ORI_WIN degrees round the circle and keeps the direction with the
      // longest summed gradient.
      for (int a = 0; a < 360; a += ORI_SEARCH_INC) {
        float sumx = 0, sumy = 0;
        for (int j = 0; j < nangle; j++) {
          const int d = std::abs(cvRound(angle[j]) - a);
          // The second test handles the wrap at 0: an angle of 350 and a direction of 10 differ by
          // 340 here, which is really 20.
          if (d < ORI_WIN / 2 || d > 360 - ORI_WIN / 2) {
            sumx += X[j];
            sumy += Y[j];
          }
        }
        const float temp_mod = sumx * sumx + sumy * sumy;
        if (temp_mod > descriptor_mod) {
          descriptor_mod = temp_mod;
          bestx = sumx;
          besty = sumy;
        }
      }
      // dy_s counts the upper half as positive while image rows grow downwards, so besty is
      // negated to give an angle in image coordinates.
      descriptor_dir = fastAtan2(-besty, bestx);
    }
    kp.angle = descriptor_dir;
    if (!wantDescriptors) continue;

    const int win_size = static_cast<int>((PATCH_SZ + 1) * s);
    SURF_REQUIRE(imaxSize >= win_size, "imaxSize >= win_size", "operator()");
    Mat win(win_size, win_size, CV_8U, winbuf.data());
    const float win_offset = -static_cast<float>(win_size - 1) / 2;
    if (!upright_) {
      const float dir = descriptor_dir * 0.017453292f;
      const float sin_dir = -std::sin(dir);
      const float cos_dir = std::cos(dir);
      // Top-left corner of the turned window, placed so that its middle falls on the keypoint.
      // Columns then advance along the keypoint's direction and rows at right angles to it.
      float start_x = center.x + win_offset * cos_dir + win_offset * sin_dir;
      float start_y = center.y - win_offset * sin_dir + win_offset * cos_dir;
      const int ncols1 = img.cols - 1, nrows1 = img.rows - 1;
      const size_t imgstep = img.step;
      uchar* WIN = win.data;
      for (int i = 0; i < win_size; i++, start_x += sin_dir, start_y += cos_dir) {
        double pixel_x = start_x;
        double pixel_y = start_y;
        for (int j = 0; j < win_size; j++, pixel_x += cos_dir, pixel_y -= sin_dir) {
          const int ix = cvFloor(pixel_x), iy = cvFloor(pixel_y);
          // As unsigned, a negative index becomes huge, so one comparison checks both ends. The
          // last row and column are left out because the interpolation also reads the next pixel;
          // such positions take the nearest edge pixel below.
          if (static_cast<unsigned>(ix) < static_cast<unsigned>(ncols1) &&
              static_cast<unsigned>(iy) < static_cast<unsigned>(nrows1)) {
            const float a = static_cast<float>(pixel_x - ix), b = static_cast<float>(pixel_y - iy);
            const uchar* p = img.ptr<uchar>(iy) + ix;
            WIN[i * win_size + j] = static_cast<uchar>(cvRound(p[0] * (1.f - a) * (1.f - b) + p[1] * a * (1.f - b) +
                                                               p[imgstep] * (1.f - a) * b + p[imgstep + 1] * a * b));
          } else {
            const int x = std::min(std::max(cvRound(pixel_x), 0), ncols1);
            const int y = std::min(std::max(cvRound(pixel_y), 0), nrows1);
            WIN[i * win_size + j] = img.at<uchar>(y, x);
          }
        }
      }
    } else {
      // At 270 degrees the window's columns run up the image and its rows to the right.
      int start_x = cvRound(center.x + win_offset);
      const int start_y = cvRound(center.y - win_offset);
      uchar* WIN = win.data;
      for (int i = 0; i < win_size; i++, start_x++) {
        int pixel_y = start_y;
        for (int j = 0; j < win_size; j++, pixel_y--) {
          const int x = std::min(std::max(start_x, 0), img.cols - 1);
          const int y = std::min(std::max(pixel_y, 0), img.rows - 1);
          WIN[i * win_size + j] = img.at<uchar>(y, x);
        }
      }
    }
    // patch already has the target size and type, so resize writes straight into PATCH. It has one
    // row and column more than the gradients, which take differences between neighbours.
    resize(win, patch, patch.size(), 0, 0, INTER_AREA);

    for (int i = 0; i < PATCH_SZ; i++) {
      for (int j = 0; j < PATCH_SZ; j++) {
        const float dw = DW_[i * PATCH_SZ + j];
        DX[i][j] = (PATCH[i][j + 1] - PATCH[i][j] + PATCH[i + 1][j + 1] - PATCH[i + 1][j]) * dw;
        DY[i][j] = (PATCH[i + 1][j] - PATCH[i][j] + PATCH[i + 1][j + 1] - PATCH[i][j + 1]) * dw;
      }
    }

    float* vec = descriptors_->ptr<float>(k);
    std::fill(vec, vec + dsize, 0.f);
    double square_mag = 0;
    const int per = extended_ ? 8 : 4;
    // Sums the gradients over 4 x 4 cells of 5 x 5 samples, which relies on PATCH_SZ being at
    // least 20. Each cell adds 4 values, or 8 when extended, giving 64 or 128.
    for (int p = 0; p < 4; p++) {
      for (int q = 0; q < 4; q++) {
        for (int y = p * 5; y < p * 5 + 5; y++) {
          for (int x = q * 5; x < q * 5 + 5; x++) {
            const float tx = DX[y][x], ty = DY[y][x];
            if (extended_) {
              // The extended form splits the sums of tx by the sign of ty and those of ty by the
              // sign of tx.
              if (ty >= 0) {
                vec[0] += tx;
                vec[1] += std::fabs(tx);
              } else {
                vec[2] += tx;
                vec[3] += std::fabs(tx);
              }
              if (tx >= 0) {
                vec[4] += ty;
                vec[5] += std::fabs(ty);
              } else {
                vec[6] += ty;
                vec[7] += std::fabs(ty);
              }
            } else {
              vec[0] += tx;
              vec[1] += ty;
              vec[2] += std::fabs(tx);
              vec[3] += std::fabs(ty);
            }
          }
        }
        for (int kk = 0; kk < per; kk++) square_mag += vec[kk] * vec[kk];
        vec += per;
      }
    }
    // vec was moved on cell by cell, so it is set back to the start of the row.
    vec = descriptors_->ptr<float>(k);
    // Scales to unit length, which cancels contrast. The tiny term keeps a flat patch from
    // dividing by zero; its descriptor stays all zeros.
    const float scale = static_cast<float>(1. / (std::sqrt(square_mag) + 2.220446049250313e-16));
    for (int kk = 0; kk < dsize; kk++) vec[kk] *= scale;
  }
}

SURF_Impl::SURF_Impl(double threshold, int octaves, int octaveLayers, bool extendedDesc, bool uprightKeys)
    : hessianThreshold(threshold), nOctaves(octaves), nOctaveLayers(octaveLayers), extended(extendedDesc),
      upright(uprightKeys) {}

// Must agree with dsize in SURFInvoker and dcols in detectAndCompute, which work out the same
// number themselves.
int SURF_Impl::descriptorSize() const { return extended ? 128 : 64; }
int SURF_Impl::descriptorType() const { return CV_32F; }
int SURF_Impl::defaultNorm() const { return NORM_L2; }

// Runs the whole chain. With useProvidedKeypoints detection is skipped and the caller's points are
// used, yet their angles are overwritten and unusable points are still removed.
void SURF_Impl::detectAndCompute(InputArray _img, InputArray _mask, std::vector<KeyPoint>& keypoints,
                                 OutputArray _descriptors, bool useProvidedKeypoints) {
  const int imgtype = _img.type(), imgcn = CV_MAT_CN(imgtype);
  const bool doDescriptors = _descriptors.needed();
  SURF_REQUIRE(!_img.empty() && CV_MAT_DEPTH(imgtype) == CV_8U && (imgcn == 1 || imgcn == 3 || imgcn == 4),
               "!_img.empty() && CV_MAT_DEPTH(imgtype) == CV_8U && (imgcn == 1 || imgcn == 3 || imgcn == 4)",
               "detectAndCompute");
  SURF_REQUIRE(doDescriptors || !useProvidedKeypoints, "_descriptors.needed() || !useProvidedKeypoints",
               "detectAndCompute");

  // A grey copy: the caller's colour image stays as it was.
  Mat img = _img.getMat();
  if (imgcn > 1) {
    Mat grey;
    cvtColor(img, grey, COLOR_BGR2GRAY);  // four channels read as BGRA
    img = grey;
  }
  const Mat mask = _mask.getMat();
  SURF_REQUIRE(mask.empty() || (mask.type() == CV_8U && mask.size() == img.size()),
               "mask.empty() || (mask.type() == CV_8U && mask.size() == img.size())", "detectAndCompute");
  SURF_REQUIRE(hessianThreshold >= 0, "hessianThreshold >= 0", "detectAndCompute");
  SURF_REQUIRE(nOctaves > 0, "nOctaves > 0", "detectAndCompute");
  SURF_REQUIRE(nOctaveLayers > 0, "nOctaveLayers > 0", "detectAndCompute");

  Mat sum;
  integral(img, sum, CV_32S);
  if (!useProvidedKeypoints) {
    Mat maskSum;
    if (!mask.empty()) {
      Mat mask1;
      // Turns any nonzero mask value into 1, so that the mask's integral counts pixels.
      cv::min(mask, 1, mask1);
      integral(mask1, maskSum, CV_32S);
    }
    fastHessianDetector(sum, maskSum, keypoints, nOctaves, nOctaveLayers, static_cast<float>(hessianThreshold));
  }

  int N = static_cast<int>(keypoints.size());
  if (N == 0) return;

  Mat descriptors;
  bool asVector = false;
  const int dcols = extended ? 128 : 64;
  if (doDescriptors) {
    // A std::vector<float> can't hold a matrix, so it is created as one long column and viewed as
    // N rows over the same memory. The invoker then fills it directly.
    asVector = _descriptors.kind() == _InputArray::STD_VECTOR && _descriptors.type() == CV_32F;
    if (asVector) {
      _descriptors.create(N * dcols, 1, CV_32F);
      descriptors = _descriptors.getMat().reshape(1, N);
    } else {
      _descriptors.create(N, dcols, CV_32F);
      descriptors = _descriptors.getMat();
    }
  }

  parallel_for_(Range(0, N), SURFInvoker(img, sum, keypoints, descriptors, extended, upright));

  const size_t rowBytes = dcols * sizeof(float);
  int kept = 0;
  // Moves the surviving keypoints and their rows forward together, keeping their order. Sizes 9,
  // -1, 15 leave kept at 2, with the third point in slot 1.
  for (int i = 0; i < N; i++) {
    if (keypoints[i].size > 0) {
      if (i > kept) {
        keypoints[kept] = keypoints[i];
        if (doDescriptors) std::memcpy(descriptors.ptr(kept), descriptors.ptr(i), rowBytes);
      }
      kept++;
    }
  }
  if (kept < N) {
    N = kept;
    keypoints.resize(N);
    if (doDescriptors) {
      // Cloned first, because copyTo may reallocate the output whose memory descriptors still
      // refers to.
      Mat d = descriptors.rowRange(0, N).clone();
      if (asVector) d = d.reshape(1, N * dcols);
      d.copyTo(_descriptors);
    }
  }
}

// Accepts the parameters unchecked; bad values raise an error only when detectAndCompute runs.
Ptr<SURF> SURF::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright) {
  return makePtr<SURF_Impl>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}

}  // namespace features2d
}  // namespace tav
}  // namespace cv
