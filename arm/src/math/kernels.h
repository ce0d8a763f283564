// Fixed-size kernels on plain arrays shared by the math sources: 3x3
// matrices row by row, 3-vectors and quaternions as (x, y, z, w). Nothing here
// allocates.
#pragma once

#include <cmath>

namespace sarvon::kernels {

struct V3 {
  double x, y, z;
};

struct Q4 {
  double x, y, z, w;
};

struct M3 {
  double m[9];
  double operator()(int i, int j) const { return m[i * 3 + j]; }
  double& operator()(int i, int j) { return m[i * 3 + j]; }
};

inline V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 scale(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// q r without normalisation.
inline Q4 product(Q4 q, Q4 r) {
  V3 v1{q.x, q.y, q.z};
  V3 v2{r.x, r.y, r.z};
  V3 v = add(add(cross(v1, v2), scale(q.w, v2)), scale(r.w, v1));
  return {v.x, v.y, v.z, q.w * r.w - dot(v1, v2)};
}

inline Q4 conjugate(Q4 q) { return {-q.x, -q.y, -q.z, q.w}; }

inline Q4 normalized(Q4 q) {
  double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Vector part of q (a, 0) q*.
inline V3 rotate(Q4 q, V3 a) {
  Q4 p = product(q, Q4{a.x, a.y, a.z, 0.0});
  Q4 r = product(p, conjugate(q));
  return {r.x, r.y, r.z};
}

inline M3 rotation_matrix(Q4 q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return M3{{2 * (w * w + x * x) - 1, 2 * (x * y - z * w), 2 * (w * y + x * z),  //
             2 * (w * z + x * y), 2 * (w * w + y * y) - 1, 2 * (y * z - w * x),  //
             2 * (x * z - w * y), 2 * (w * x + y * z), 2 * (w * w + z * z) - 1}};
}

inline M3 skew(V3 a) { return M3{{0, -a.z, a.y, a.z, 0, -a.x, -a.y, a.x, 0}}; }
inline V3 vee(const M3& m) { return {m(2, 1), m(0, 2), m(1, 0)}; }

inline M3 mul(const M3& a, const M3& b) {
  M3 o;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) o(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
  return o;
}

inline M3 transpose(const M3& a) {
  M3 o;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) o(i, j) = a(j, i);
  return o;
}

inline M3 add(const M3& a, const M3& b) {
  M3 o;
  for (int k = 0; k < 9; ++k) o.m[k] = a.m[k] + b.m[k];
  return o;
}

inline M3 scale(double s, const M3& a) {
  M3 o;
  for (int k = 0; k < 9; ++k) o.m[k] = s * a.m[k];
  return o;
}

inline V3 mul(const M3& a, V3 v) {
  return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z, a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
          a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}

// (X - Xt) / 2
inline M3 antisymmetric(const M3& a) {
  M3 o;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) o(i, j) = (a(i, j) - a(j, i)) / 2.0;
  return o;
}

// Co-stiffness 1/2 trace(X) I - X.
inline M3 co_stiffness(const M3& a) {
  double half_trace = (a(0, 0) + a(1, 1) + a(2, 2)) / 2.0;
  M3 o = scale(-1.0, a);
  for (int i = 0; i < 3; ++i) o(i, i) += half_trace;
  return o;
}

// Spring wrench (top, bottom) of (t, R) under the stiffness blocks Ko, Kt, Kc.
inline void spring_wrench(const M3& ko, const M3& kt, const M3& kc, V3 t, const M3& r, V3& top, V3& bottom) {
  const M3 go = co_stiffness(ko);
  const M3 gt = co_stiffness(kt);
  const M3 gc = co_stiffness(kc);
  const M3 p = skew(t);
  const M3 rt = transpose(r);
  const M3 pr = mul(p, r);
  const M3 rt_p = mul(rt, p);
  // top = vee(2 as(Go R) + as(Gt Rt p p R) + 2 as(Gc p R))
  M3 m_top = add(add(scale(2.0, antisymmetric(mul(go, r))), antisymmetric(mul(gt, mul(rt_p, pr)))),
                 scale(2.0, antisymmetric(mul(gc, pr))));
  // bottom = vee(Rt as(Gt p) R + as(Gt Rt p R) + 2 as(Gc R))
  M3 m_bottom = add(add(mul(rt, mul(antisymmetric(mul(gt, p)), r)), antisymmetric(mul(gt, mul(rt_p, r)))),
                    scale(2.0, antisymmetric(mul(gc, r))));
  top = vee(m_top);
  bottom = vee(m_bottom);
}

}  // namespace sarvon::kernels
