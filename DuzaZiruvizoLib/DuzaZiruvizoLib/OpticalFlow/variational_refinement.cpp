/*
 * Improves a given flow by solving for a small increment to it. calc splits a two-channel flow and
 * passes it to calcUV, which warps the second image once by the input flow, takes derivatives and
 * then repeats an outer loop: dataTerm starts the 2x2 system of each pixel, the two smoothness
 * passes add to it, and sor updates the increment. Passes run one colour at a time, with rows
 * shared among threads and a wait between passes. The planes are members reused between calls, so
 * one object can serve only one call at a time.
 */
#include "DuzaZiruvizoLib/OpticalFlow/variational_refinement.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace cv {
namespace tavOptflow {
namespace {

// The values matter: 1 - c gives the other colour, and a pixel's colour equals the parity of its
// row plus column.
constexpr int RED = 0, BLACK = 1;

using RBB = VariationalRefinementImpl::RedBlackBuffer;

Mat_<float>& plane(RBB& b, int colour) { return colour == RED ? b.red : b.black; }
const Mat_<float>& plane(const RBB& b, int colour) { return colour == RED ? b.red : b.black; }

// Takes an image row, not a plane row, and leaves the frame cells out. At width 5, red has 3 cells
// on row 0 and 2 on row 1, black the reverse.
int rowLength(const RBB& b, int colour, int y) {
  const bool even = (y & 1) == 0;
  if (colour == RED) return even ? b.red_even_len : b.red_odd_len;
  return even ? b.black_even_len : b.black_odd_len;
}

// Image column of a colour's cell 1 on row y: 0 or 1.
int firstColumn(int colour, int y) { return (colour ^ (y & 1)) & 1; }

// Column x sits in cell x / 2 + 1 of whichever colour holds it, so vertical neighbours share a
// cell index and have opposite colours. Replicating the top row therefore means copying one
// colour's first row into the other colour's frame. With H = 1 both frame rows come from plane row
// 1.
void copyFrameRows(RBB& b) {
  const int H = b.red.rows - 2;
  b.black.row(1).copyTo(b.red.row(0));
  b.red.row(1).copyTo(b.black.row(0));
  b.black.row(H).copyTo(b.red.row(H + 1));
  b.red.row(H).copyTo(b.black.row(H + 1));
}

}  // namespace

// L is the longer row length, so both planes have one shape and shorter rows leave a cell over.
// Width 5 gives L = 3 and planes 5 cells wide. Contents are not initialised.
void VariationalRefinementImpl::RedBlackBuffer::create(Size s) {
  const int L = (s.width + 1) / 2;
  red.create(s.height + 2, L + 2);
  black.create(s.height + 2, L + 2);
  if (s.width % 2 == 0) {
    red_even_len = red_odd_len = black_even_len = black_odd_len = L;
  } else {
    // At odd width an even row starts and ends with red and an odd row with black, which gives
    // that colour the extra cell.
    red_even_len = black_odd_len = L;
    red_odd_len = black_even_len = L - 1;
  }
}

void VariationalRefinementImpl::RedBlackBuffer::release() {
  red.release();
  black.release();
}

// Expects dst to be created for src's size and src to be one-channel float. Fills the frame as
// well, so the four neighbours of every pixel can be read straight away.
void VariationalRefinementImpl::splitCheckerboard(RedBlackBuffer& dst, const Mat& src) {
  const int W = src.cols, L = (W + 1) / 2;
  for (int y = 0; y < src.rows; ++y) {
    const float* s = src.ptr<float>(y);
    float* r = dst.red.ptr<float>(y + 1);
    float* b = dst.black.ptr<float>(y + 1);
    float* even = (y & 1) ? b : r;  // the colour holding the even columns
    float* odd = (y & 1) ? r : b;
    for (int k = 0; k < W / 2; ++k) {
      even[k + 1] = s[2 * k];
      odd[k + 1] = s[2 * k + 1];
    }
    // The colour that lacks column 0 needs its repeat in cell 0; the other colour's cell 0 is not
    // a horizontal neighbour of anything, so writing both saves a branch.
    r[0] = b[0] = s[0];
    // At odd width the pair loop leaves out the last column. One colour owns it in this cell, and
    // for the other the same cell is the right-hand repeat.
    if (W % 2) r[W / 2 + 1] = b[W / 2 + 1] = s[W - 1];
    r[L + 1] = b[L + 1] = s[W - 1];
  }
  copyFrameRows(dst);
}

// Needed after interior cells change, because the frame holds copies of edge pixels.
void VariationalRefinementImpl::updateRepeatedBorders(RedBlackBuffer& buf) {
  const int H = buf.red.rows - 2;
  // The two lengths of row 0 add up to the image width, for example 3 + 2 = 5.
  const int W = buf.red_even_len + buf.black_even_len;
  for (int y = 0; y < H; ++y) {
    float* r = buf.red.ptr<float>(y + 1);
    float* b = buf.black.ptr<float>(y + 1);
    if (y & 1) {
      r[0] = b[1];
    } else {
      b[0] = r[1];
    }
    // At width 5 on row 0 the last column is 4, which is red in cell 3; black has 2 cells there,
    // so its cell 3 receives the copy.
    const int holder = ((y + W - 1) & 1) ? BLACK : RED;
    const float last = (holder == RED ? r : b)[(W - 1) / 2 + 1];
    (holder == RED ? b : r)[rowLength(buf, 1 - holder, y) + 1] = last;
  }
  copyFrameRows(buf);
}

// dst must already have the image's size and float type. Frame cells are skipped; on an odd row
// red cells 1 and 2 go to columns 1 and 3.
void VariationalRefinementImpl::mergeCheckerboard(Mat& dst, const RedBlackBuffer& src) {
  for (int y = 0; y < dst.rows; ++y) {
    float* d = dst.ptr<float>(y);
    for (int colour : {RED, BLACK}) {
      const float* p = plane(src, colour).ptr<float>(y + 1);
      const int first = firstColumn(colour, y), len = rowLength(src, colour, y);
      for (int k = 0; k < len; ++k) d[first + 2 * k] = p[k + 1];
    }
  }
}

VariationalRefinementImpl::VariationalRefinementImpl() = default;

Ptr<VariationalRefinement> createVariationalFlowRefinement() {
  return makePtr<VariationalRefinementImpl>();
}

// Frees the planes but keeps the parameters; the next call allocates again in prepareBuffers.
void VariationalRefinementImpl::collectGarbage() {
  for (Mat* m : {&Ix, &Iy, &Iz, &Ixx, &Ixy, &Iyy, &Ixz, &Iyz, &mapX, &mapY, &averaged, &warped}) {
    m->release();
  }
  for (RBB* b : {&Ix_rb, &Iy_rb, &Iz_rb, &Ixx_rb, &Ixy_rb, &Iyy_rb, &Ixz_rb, &Iyz_rb, &A11, &A12,
                 &A22, &b1, &b2, &weights, &tempW_u, &tempW_v, &W_u_rb, &W_v_rb, &dW_u, &dW_v}) {
    b->release();
  }
  size = Size();
}

// The conditions are tested here as well as in calcUV so that a bad input is refused under this
// function's name before the flow is split.
void VariationalRefinementImpl::calc(InputArray I0, InputArray I1, InputOutputArray flow) {
  CV_Assert(!I0.empty() && I0.channels() == 1);
  CV_Assert(!I1.empty() && I1.channels() == 1);
  CV_Assert(I0.sameSize(I1));
  CV_Assert((I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && I1.depth() == CV_32F));
  CV_Assert(!flow.empty() && flow.depth() == CV_32F && flow.channels() == 2);
  CV_Assert(I0.sameSize(flow));
  Mat uv[2];
  // The planes are copies, refined in place by calcUV; the caller's flow changes only at the
  // merge.
  split(flow.getMat(), uv);
  calcUV(I0, I1, uv[0], uv[1]);
  merge(uv, 2, flow);
}

// Rows are cut into blocks of the rounded-up size c: 5 rows in 4 stripes give c = 2 and blocks of
// 2, 2, 1 and 0 rows. With 0 rows nothing runs. The call returns after the last row is done, so
// the next pass sees finished values; rowBody must not touch cells that another row of the same
// pass writes.
void VariationalRefinementImpl::runStripes(int rows, const std::function<void(int)>& rowBody) const {
  const int n = stripes;
  const int c = (rows + n - 1) / n;
  parallel_for_(Range(0, n), [&](const Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      const int end = std::min((k + 1) * c, rows);
      for (int y = std::min(k * c, rows); y < end; ++y) rowBody(y);
    }
  });
}

void VariationalRefinementImpl::prepareBuffers(const Mat& I0, const Mat& I1, const Mat& W_u,
                                               const Mat& W_v) {
  size = I0.size();
  for (RBB* b : {&A11, &A12, &A22, &b1, &b2, &weights}) b->create(size);
  // The frame weights must be zero: sor reads them as the left and upper links of edge pixels, and
  // the smoothness pass writes interior cells only.
  weights.red.setTo(0);
  weights.black.setTo(0);
  for (RBB* b : {&tempW_u, &tempW_v, &W_u_rb, &W_v_rb, &dW_u, &dW_v}) b->create(size);
  for (Mat* m : {&Ix, &Iy, &Iz, &Ixx, &Ixy, &Iyy, &Ixz, &Iyz}) m->create(size, CV_32F);
  for (RBB* b : {&Ix_rb, &Iy_rb, &Iz_rb, &Ixx_rb, &Ixy_rb, &Iyy_rb, &Ixz_rb, &Iyz_rb}) b->create(size);
  mapX.create(size, CV_32F);
  mapY.create(size, CV_32F);

  // Warp I1 by the incoming flow.
  Mat I0f, I1f;
  I0.convertTo(I0f, CV_32F);
  I1.convertTo(I1f, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    const float* u = W_u.ptr<float>(y);
    const float* v = W_v.ptr<float>(y);
    float* mx = mapX.ptr<float>(y);
    float* my = mapY.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      // Absolute sampling positions: pixel (x, y) of the warped image is I1 at (x + u, y + v), so
      // zero flow reads the pixel itself.
      mx[x] = x + u[x];
      my[x] = y + v[x];
    }
  }
  // Positions outside the image take the nearest edge pixel. The outer iterations do not warp
  // again; they work on the linearisation around this one.
  remap(I1f, warped, mapX, mapY, INTER_LINEAR, BORDER_REPLICATE);

  // Runs the tasks of one list in parallel and waits for them, so tasks in a list must not depend
  // on each other. The lists below are separate because each reads planes that an earlier one
  // fills.
  auto runTasks = [](std::initializer_list<std::function<void()>> tasks) {
    const std::vector<std::function<void()>> list(tasks);
    parallel_for_(Range(0, static_cast<int>(list.size())), [&](const Range& r) {
      for (int i = r.start; i < r.end; ++i) list[i]();
    });
  };
  auto derive = [](const Mat& src, Mat& dst, RBB& rb, int dx, int dy) {
    // Aperture 1 gives the plain difference of the two neighbours without halving: a ramp rising
    // by 1 per pixel yields 2 inside and 1 at a replicated edge.
    Sobel(src, dst, CV_32F, dx, dy, 1, 1, 0, BORDER_REPLICATE);
    splitCheckerboard(rb, dst);
  };
  runTasks({[&] { addWeighted(I0f, 0.5, warped, 0.5, 0.0, averaged, CV_32F); },
            [&] { subtract(warped, I0f, Iz, noArray(), CV_32F); }});
  splitCheckerboard(Iz_rb, Iz);
  runTasks({[&] { derive(averaged, Ix, Ix_rb, 1, 0); }, [&] { derive(averaged, Iy, Iy_rb, 0, 1); },
            [&] { derive(Iz, Ixz, Ixz_rb, 1, 0); }, [&] { derive(Iz, Iyz, Iyz_rb, 0, 1); }});
  runTasks({[&] { derive(Ix, Ixx, Ixx_rb, 1, 0); }, [&] { derive(Ix, Ixy, Ixy_rb, 0, 1); },
            [&] { derive(Iy, Iyy, Iyy_rb, 0, 1); }});
}

// Assigns the system cells before adding to them, so it must run for both colours ahead of the
// smoothness passes; otherwise their contributions would be overwritten. The robust weights use
// the current increment, which is why the system is rebuilt in each outer iteration.
void VariationalRefinementImpl::dataTerm(int c, int y) {
  const int i = y + 1, len = rowLength(A11, c, y);
  const float zeta2 = zeta * zeta, eps2 = epsilon * epsilon;
  // The halves come from differentiating the square root in the robust penalty; alpha is halved
  // likewise in the smoothness term.
  const float delta2 = delta / 2, gamma2 = gamma / 2;
  const float* pIx = plane(Ix_rb, c)[i];
  const float* pIy = plane(Iy_rb, c)[i];
  const float* pIz = plane(Iz_rb, c)[i];
  const float* pIxx = plane(Ixx_rb, c)[i];
  const float* pIxy = plane(Ixy_rb, c)[i];
  const float* pIyy = plane(Iyy_rb, c)[i];
  const float* pIxz = plane(Ixz_rb, c)[i];
  const float* pIyz = plane(Iyz_rb, c)[i];
  const float* du = plane(dW_u, c)[i];
  const float* dv = plane(dW_v, c)[i];
  float* a11 = plane(A11, c)[i];
  float* a12 = plane(A12, c)[i];
  float* a22 = plane(A22, c)[i];
  float* pb1 = plane(b1, c)[i];
  float* pb2 = plane(b2, c)[i];
  for (int j = 1; j <= len; ++j) {
    // zeta2 keeps the divisor positive where the image is flat: with both gradients 0 and the
    // default zeta, n is about 0.01.
    const float n = pIx[j] * pIx[j] + pIy[j] * pIy[j] + zeta2;
    // Brightness difference left after the current increment, to first order; the larger it is,
    // the smaller the weight w.
    const float r = pIz[j] + pIx[j] * du[j] + pIy[j] * dv[j];
    const float w = delta2 / std::sqrt(r * r / n + eps2) / n;
    // The added zeta2 keeps both diagonals above zero, since sor divides by them.
    a11[j] = w * pIx[j] * pIx[j] + zeta2;
    a12[j] = w * pIx[j] * pIy[j];
    a22[j] = w * pIy[j] * pIy[j] + zeta2;
    pb1[j] = -w * pIz[j] * pIx[j];
    pb2[j] = -w * pIz[j] * pIy[j];

    const float nx = pIxx[j] * pIxx[j] + pIxy[j] * pIxy[j] + zeta2;
    const float ny = pIyy[j] * pIyy[j] + pIxy[j] * pIxy[j] + zeta2;
    const float rx = pIxz[j] + pIxx[j] * du[j] + pIxy[j] * dv[j];
    const float ry = pIyz[j] + pIxy[j] * du[j] + pIyy[j] * dv[j];
    // The x and y gradient residuals are normalised separately but share one weight, so a misfit
    // in either reduces the pull of both.
    const float g = gamma2 / std::sqrt(rx * rx / nx + ry * ry / ny + eps2);
    a11[j] += g * (pIxx[j] * pIxx[j] / nx + pIxy[j] * pIxy[j] / ny);
    a12[j] += g * (pIxx[j] * pIxy[j] / nx + pIxy[j] * pIyy[j] / ny);
    a22[j] += g * (pIxy[j] * pIxy[j] / nx + pIyy[j] * pIyy[j] / ny);
    pb1[j] -= g * (pIxx[j] * pIxz[j] / nx + pIxy[j] * pIyz[j] / ny);
    pb2[j] -= g * (pIxy[j] * pIxz[j] / nx + pIyy[j] * pIyz[j] / ny);
  }
}

// Computes the weight of each pixel from the current flow, then couples it to its right neighbour.
// The pull in b uses the input flow, because the unknown is the increment, whose own part sor
// adds. Writes stay within row y, so rows can run in parallel.
void VariationalRefinementImpl::smoothnessHorizontal(int c, int y) {
  const int o = 1 - c, i = y + 1, len = rowLength(A11, c, y);
  const int first = firstColumn(c, y), lastCol = size.width - 1;
  const int rightShift = first == 0 ? 0 : 1;  // right neighbour cell = j + rightShift
  const float alpha2 = alpha / 2, eps2 = epsilon * epsilon;
  const float* U = plane(W_u_rb, c)[i];
  const float* V = plane(W_v_rb, c)[i];
  const float* Uo = plane(W_u_rb, o)[i];
  const float* Vo = plane(W_v_rb, o)[i];
  const float* Ud = plane(W_u_rb, o)[i + 1];
  const float* Vd = plane(W_v_rb, o)[i + 1];
  const float* u = plane(tempW_u, c)[i];
  const float* v = plane(tempW_v, c)[i];
  const float* uo = plane(tempW_u, o)[i];
  const float* vo = plane(tempW_v, o)[i];
  float* s = plane(weights, c)[i];
  float *a11 = plane(A11, c)[i], *a22 = plane(A22, c)[i], *pb1 = plane(b1, c)[i],
        *pb2 = plane(b2, c)[i];
  float *a11o = plane(A11, o)[i], *a22o = plane(A22, o)[i], *pb1o = plane(b1, o)[i],
        *pb2o = plane(b2, o)[i];
  for (int j = 1; j <= len; ++j) {
    // With first = 0, cell j is column 2j - 2 and its right neighbour is cell j of the other
    // colour; with first = 1, it is column 2j - 1 and the neighbour is cell j + 1.
    const int q = j + rightShift;
    const float dUq = Uo[q] - U[j], dVq = Vo[q] - V[j];
    const float dUd = Ud[j] - U[j], dVd = Vd[j] - V[j];
    // At the right and bottom edges the frame repeats the pixel, so that difference is zero; this
    // relies on the refreshed borders of W_u_rb and W_v_rb.
    s[j] = alpha2 / std::sqrt(dUq * dUq + dVq * dVq + dUd * dUd + dVd * dVd + eps2);
    // The last column has no right neighbour, but its weight had to be stored first because the
    // vertical link uses it.
    if (first + 2 * (j - 1) == lastCol) continue;
    const float gu = s[j] * (uo[q] - u[j]);
    const float gv = s[j] * (vo[q] - v[j]);
    pb1[j] += gu;
    a11[j] += s[j];
    pb2[j] += gv;
    a22[j] += s[j];
    // Both ends of a link get the same weight and opposite pulls: with weight 2 and flows 1 and 3,
    // this pixel gets +4 and the neighbour -4, and each diagonal grows by 2.
    pb1o[q] -= gu;
    a11o[q] += s[j];
    pb2o[q] -= gv;
    a22o[q] += s[j];
  }
}

// Couples row y to the row below, so it runs for H - 1 rows and needs the weights from the
// horizontal pass. It writes colour c on its own row and the other colour on the next, which keeps
// parallel rows off each other's cells.
void VariationalRefinementImpl::smoothnessVertical(int c, int y) {
  const int o = 1 - c, i = y + 1, len = rowLength(A11, c, y);
  const float* s = plane(weights, c)[i];
  const float* u = plane(tempW_u, c)[i];
  const float* v = plane(tempW_v, c)[i];
  const float* ud = plane(tempW_u, o)[i + 1];
  const float* vd = plane(tempW_v, o)[i + 1];
  float *a11 = plane(A11, c)[i], *a22 = plane(A22, c)[i], *pb1 = plane(b1, c)[i],
        *pb2 = plane(b2, c)[i];
  float *a11d = plane(A11, o)[i + 1], *a22d = plane(A22, o)[i + 1], *pb1d = plane(b1, o)[i + 1],
        *pb2d = plane(b2, o)[i + 1];
  for (int j = 1; j <= len; ++j) {
    const float gu = s[j] * (ud[j] - u[j]);
    const float gv = s[j] * (vd[j] - v[j]);
    pb1[j] += gu;
    a11[j] += s[j];
    pb2[j] += gv;
    a22[j] += s[j];
    pb1d[j] -= gu;
    a11d[j] += s[j];
    pb2d[j] -= gv;
    a22d[j] += s[j];
  }
}

// Updates one colour from the increments of the other, so the rows of a pass do not depend on each
// other.
void VariationalRefinementImpl::sor(int c, int y) {
  const int o = 1 - c, i = y + 1, len = rowLength(A11, c, y);
  const int shift = firstColumn(c, y) == 0 ? 0 : 1;  // left = j - 1 + shift, right = j + shift
  const float* s = plane(weights, c)[i];
  const float* so = plane(weights, o)[i];
  const float* st = plane(weights, o)[i - 1];
  const float *duo = plane(dW_u, o)[i], *dut = plane(dW_u, o)[i - 1], *dud = plane(dW_u, o)[i + 1];
  const float *dvo = plane(dW_v, o)[i], *dvt = plane(dW_v, o)[i - 1], *dvd = plane(dW_v, o)[i + 1];
  const float *a11 = plane(A11, c)[i], *a12 = plane(A12, c)[i], *a22 = plane(A22, c)[i],
              *pb1 = plane(b1, c)[i], *pb2 = plane(b2, c)[i];
  float* du = plane(dW_u, c)[i];
  float* dv = plane(dW_v, c)[i];
  for (int j = 1; j <= len; ++j) {
    const int l = j - 1 + shift, q = j + shift;
    // A link's weight is stored at its left or upper pixel, hence so[l] and st[j] for those sides
    // and s[j] for right and below. Outside the image the terms vanish: left and top by zero frame
    // weights, right and bottom by zero frame increments.
    const float sigmaU = so[l] * duo[l] + s[j] * duo[q] + st[j] * dut[j] + s[j] * dud[j];
    const float sigmaV = so[l] * dvo[l] + s[j] * dvo[q] + st[j] * dvt[j] + s[j] * dvd[j];
    // omega = 1 would step exactly to the solved value; at 1.6 an increment of 0 with solution 1
    // becomes 1.6.
    du[j] += omega * ((sigmaU + pb1[j] - a12[j] * dv[j]) / a11[j] - du[j]);
    // Uses the du just updated above, so the order of these two lines affects the result.
    dv[j] += omega * ((sigmaV + pb2[j] - a12[j] * du[j]) / a22[j] - dv[j]);
  }
}

void VariationalRefinementImpl::calcUV(InputArray I0, InputArray I1, InputOutputArray flow_u,
                                       InputOutputArray flow_v) {
  CV_Assert(!I0.empty() && I0.channels() == 1);
  CV_Assert(!I1.empty() && I1.channels() == 1);
  CV_Assert(I0.sameSize(I1));
  CV_Assert((I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && I1.depth() == CV_32F));
  CV_Assert(!flow_u.empty() && flow_u.depth() == CV_32F && flow_u.channels() == 1);
  CV_Assert(!flow_v.empty() && flow_v.depth() == CV_32F && flow_v.channels() == 1);
  CV_Assert(I0.sameSize(flow_u));
  CV_Assert(flow_u.sameSize(flow_v));

  // Fixed once per call so that the passes of this run share one division of rows.
  stripes = std::max(1, getNumThreads());
  Mat W_u = flow_u.getMat(), W_v = flow_v.getMat();
  prepareBuffers(I0.getMat(), I1.getMat(), W_u, W_v);

  splitCheckerboard(tempW_u, W_u);
  splitCheckerboard(tempW_v, W_v);
  tempW_u.red.copyTo(W_u_rb.red);
  tempW_u.black.copyTo(W_u_rb.black);
  tempW_v.red.copyTo(W_v_rb.red);
  tempW_v.black.copyTo(W_v_rb.black);
  // Zeroed once, frame included, and not reset between outer iterations: SOR resumes from the last
  // increment, while the frame stays zero as sor relies on.
  for (RBB* b : {&dW_u, &dW_v}) {
    b->red.setTo(0);
    b->black.setTo(0);
  }

  const int H = size.height;
  // The order matters: data term, horizontal and vertical smoothness finish the system before SOR,
  // and within a sweep black already uses red's new values.
  for (int it = 0; it < fixedPointIterations; ++it) {
    for (int c : {RED, BLACK}) runStripes(H, [&](int y) { dataTerm(c, y); });
    for (int c : {RED, BLACK}) runStripes(H, [&](int y) { smoothnessHorizontal(c, y); });
    for (int c : {RED, BLACK}) runStripes(H - 1, [&](int y) { smoothnessVertical(c, y); });
    for (int s = 0; s < sorIterations; ++s) {
      for (int c : {RED, BLACK}) runStripes(H, [&](int y) { sor(c, y); });
    }
    for (int c : {RED, BLACK}) {
      // Adds to the input flow, not to the previous result, because the increment already holds
      // the total change.
      add(plane(tempW_u, c), plane(dW_u, c), plane(W_u_rb, c));
      add(plane(tempW_v, c), plane(dW_v, c), plane(W_v_rb, c));
    }
    // The sums leave old edge values in the frame, which the next round's weights would read.
    updateRepeatedBorders(W_u_rb);
    updateRepeatedBorders(W_v_rb);
  }
  mergeCheckerboard(W_u, W_u_rb);
  mergeCheckerboard(W_v, W_v_rb);
}

}  // namespace tavOptflow
}  // namespace cv
