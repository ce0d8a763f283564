// Basic value types of the scene-graph layer.
#pragma once

#include <cstdint>
#include <ostream>

namespace H3DUtil {

using H3DFloat = float;
using H3DDouble = double;
using H3DInt32 = std::int32_t;
using H3DTime = double;

// A 3-vector of floats; the default is the zero vector.
struct Vec3f {
  H3DFloat x = 0, y = 0, z = 0;
  Vec3f() = default;
  Vec3f(H3DFloat x_, H3DFloat y_, H3DFloat z_) : x(x_), y(y_), z(z_) {}
  Vec3f operator+(const Vec3f& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3f operator-(const Vec3f& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3f operator*(H3DFloat s) const { return {x * s, y * s, z * s}; }
  bool operator==(const Vec3f&) const = default;
};

// A rotation as an axis and an angle in radians; the default is no rotation
// about the x axis.
struct Rotation {
  Vec3f axis{1, 0, 0};
  H3DFloat angle = 0;
  Rotation() = default;
  Rotation(H3DFloat x, H3DFloat y, H3DFloat z, H3DFloat a) : axis(x, y, z), angle(a) {}
  Rotation(const Vec3f& ax, H3DFloat a) : axis(ax), angle(a) {}
  // The composition: first `second`, then this rotation.
  Rotation operator*(const Rotation& second) const;
  // This rotation applied to v.
  Vec3f rotate(const Vec3f& v) const;
  bool operator==(const Rotation&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Vec3f& v);
std::ostream& operator<<(std::ostream& os, const Rotation& r);

}  // namespace H3DUtil

namespace H3D {
using namespace H3DUtil;
}
