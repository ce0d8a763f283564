/*
 * Does rotation arithmetic and gives exceptions their text. Rotations are stored as axis and angle
 * but combined and applied as quaternions.
 */
#include <cmath>

#include "H3D/Exception.h"
#include "H3D/H3DTypes.h"

namespace H3DUtil {

namespace {
struct Quaternion {
  double w, x, y, z;
};

// The axis need not have unit length: axis (0, 0, 2) with angle pi gives s = 0.5 and so z = 1, w =
// 0. A zero axis counts as no rotation.
Quaternion toQuaternion(const Rotation& r) {
  double len = std::sqrt(double(r.axis.x) * r.axis.x + double(r.axis.y) * r.axis.y + double(r.axis.z) * r.axis.z);
  if (len == 0) return {1, 0, 0, 0};
  double s = std::sin(r.angle / 2.0) / len;
  return {std::cos(r.angle / 2.0), r.axis.x * s, r.axis.y * s, r.axis.z * s};
}
}  // namespace

// The result turns a vector by the right operand first and then by this one. Two quarter turns
// about z give w = 0 and z = 1, hence the angle pi.
Rotation Rotation::operator*(const Rotation& second) const {
  Quaternion a = toQuaternion(*this), b = toQuaternion(second);
  Quaternion q{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
               a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
  double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  // Near a zero or full turn the vector part vanishes and there is no axis to divide out.
  if (s < 1e-12) return Rotation();
  double angle = 2.0 * std::atan2(s, q.w);
  return Rotation(float(q.x / s), float(q.y / s), float(q.z / s), float(angle));
}

// A quarter turn about z takes (1, 0, 0) to (0, 1, 0): the double cross product cancels x and the
// w term supplies y.
Vec3f Rotation::rotate(const Vec3f& v) const {
  Quaternion q = toQuaternion(*this);
  // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part.
  double ux = q.x, uy = q.y, uz = q.z;
  double cx = uy * v.z - uz * v.y, cy = uz * v.x - ux * v.z, cz = ux * v.y - uy * v.x;
  double ccx = uy * cz - uz * cy, ccy = uz * cx - ux * cz, ccz = ux * cy - uy * cx;
  return Vec3f(float(v.x + 2 * (q.w * cx + ccx)), float(v.y + 2 * (q.w * cy + ccy)), float(v.z + 2 * (q.w * cz + ccz)));
}

std::ostream& operator<<(std::ostream& os, const Vec3f& v) { return os << v.x << " " << v.y << " " << v.z; }
std::ostream& operator<<(std::ostream& os, const Rotation& r) { return os << r.axis << " " << r.angle; }

namespace Exception {

const char* H3DException::what() const noexcept {
  try {
    // Kept in the object so the returned pointer outlives this call; building the string can
    // throw, which a noexcept function must catch itself.
    what_ = message_.empty() ? typeName() : message_;
    return what_.c_str();
  } catch (...) {
    return "H3DException";
  }
}

void H3DException::print(std::ostream& os) const { os << (message_.empty() ? typeName() : message_); }

std::ostream& operator<<(std::ostream& os, const H3DException& e) {
  e.print(os);
  return os;
}

}  // namespace Exception
}  // namespace H3DUtil
