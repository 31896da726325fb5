// Closed-form inverse of the lens polynomial: the root of a quartic in an
// interval, by Ferrari's method in complex arithmetic over any scalar type
// with the elementary functions (double, or the solver's dual numbers, whose
// comparisons look at values only, so no branch depends on a derivative).
// std::complex is only specified for the built-in floating types, hence the
// small complex type of our own.
#pragma once

#include <cmath>

namespace tav {
namespace lensroot {

template <typename T>
struct Complex {
  T re, im;
  Complex() : re(0.0), im(0.0) {}
  Complex(const T& r, const T& i) : re(r), im(i) {}
};

template <typename T>
Complex<T> operator+(const Complex<T>& a, const Complex<T>& b) {
  return {a.re + b.re, a.im + b.im};
}
template <typename T>
Complex<T> operator-(const Complex<T>& a, const Complex<T>& b) {
  return {a.re - b.re, a.im - b.im};
}
template <typename T>
Complex<T> operator*(const Complex<T>& a, const Complex<T>& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <typename T>
Complex<T> operator*(const Complex<T>& a, const T& k) {
  return {a.re * k, a.im * k};
}
template <typename T>
Complex<T> conj(const Complex<T>& a) {
  return {a.re, -a.im};
}

// |x| that negates by value, so a dual number keeps its chain rule.
template <typename T>
T absValue(const T& x) {
  return x < T(0.0) ? T(-x) : x;
}

// Modulus for comparisons.
template <typename T>
T modulus(const Complex<T>& z) {
  using std::sqrt;
  return sqrt(z.re * z.re + z.im * z.im);
}

// Principal square root, without cancellation for either sign of re.
template <typename T>
Complex<T> csqrt(const Complex<T>& z) {
  using std::sqrt;
  const T& x = z.re;
  const T& y = z.im;
  if (x == T(0.0)) {
    const T m = sqrt(absValue(y) / T(2.0));
    return y >= T(0.0) ? Complex<T>(m, m) : Complex<T>(m, T(-m));
  }
  const T rho = sqrt(x * x + y * y);
  const T t = sqrt(T(2.0) * (rho + absValue(x)));
  if (x > T(0.0)) return {t / T(2.0), y / t};
  return y >= T(0.0) ? Complex<T>(absValue(y) / t, t / T(2.0)) : Complex<T>(absValue(y) / t, T(-t / T(2.0)));
}

// Principal power through the polar form; z itself for n = 1.
template <typename T>
Complex<T> cpow(const Complex<T>& z, const T& n) {
  using std::atan2;
  using std::cos;
  using std::pow;
  using std::sin;
  using std::sqrt;
  if (n == T(1.0)) return z;
  const T theta = atan2(z.im, z.re);
  const T rho = sqrt(z.re * z.re + z.im * z.im);
  const T p = pow(rho, n);
  return {p * cos(n * theta), p * sin(n * theta)};
}

// The root of c4 x^4 + c3 x^3 + c2 x^2 + c1 x + c0 that the sign order below
// meets first with its real part in [lo, hi]; `none` when no candidate does.
template <typename T>
T quarticRoot(const T coeff[5], const T& lo, const T& hi, const T& none) {
  const T& a = coeff[4];
  const T& b = coeff[3];
  const T& c = coeff[2];
  const T& d = coeff[1];
  const T& e = coeff[0];
  using C = Complex<T>;

  const T D1 = (T(27.0) * b * b * e + T(2.0) * c * c * c + T(27.0) * a * d * d - T(72.0) * a * c * e -
                T(9.0) * b * c * d) *
               T(1.0 / 54.0);
  const T D0 = (T(12.0) * a * e + c * c - T(3.0) * b * d) * T(1.0 / 9.0);

  const C s = csqrt(C(D1 * D1 - D0 * D0 * D0, T(0.0)));
  const C d1(D1, T(0.0));
  const C W = modulus(d1 + s) > modulus(d1 - s) ? d1 + s : d1 - s;
  const C u = cpow(W, T(1.0 / 3.0));

  C v;
  const T uu = u.re * u.re + u.im * u.im;
  if (modulus(u) != T(0.0)) v = conj(u) * T(D0 / uu);

  const C omega(T(-0.5), T(0.8660254037844386));
  const T base = b * b - T(2.6666666666666665) * a * c;
  C y[2], R[2];
  for (int k = 0; k < 2; ++k) {
    y[k] = u * cpow(omega, T(static_cast<double>(k))) + v * cpow(omega, T(static_cast<double>(3 - k)));
    R[k] = csqrt(C(base, T(0.0)) + y[k] * T(T(4.0) * a));
  }
  const int k = modulus(R[1]) > modulus(R[0]) ? 1 : 0;

  C Q, P;
  if (modulus(R[k]) != T(0.0)) {
    Q = C(T(2.0) * b * b - T(5.333333333333333) * a * c, T(0.0)) - y[k] * T(T(4.0) * a);
    const T rr = R[k].re * R[k].re + R[k].im * R[k].im;
    P = conj(R[k]) * T((T(8.0) * a * b * c - T(16.0) * a * a * d - T(2.0) * b * b * b) / rr);
  } else {
    Q = C(base, T(0.0));
  }

  static const int kSigns[4][2] = {{-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
  for (const auto& sg : kSigns) {
    const T s1(static_cast<double>(sg[0])), s2(static_cast<double>(sg[1]));
    const C t = csqrt(Q + P * s1);
    const T x = (s1 * R[k].re - b + s2 * t.re) / (T(4.0) * a);
    if (lo <= x && x <= hi) return x;
  }
  return none;
}

}  // namespace lensroot
}  // namespace tav
