// Owning handles and builders shared by the math tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "math/geometry.h"
#include "math/matrix.h"
#include "math/spatial.h"

namespace sarvon::testing {

// The math library hands out raw pointers, so each handle pairs its type with the matching free
// function. unique_ptr calls the deleter only for a non-null pointer.
struct MatrixDeleter {
  void operator()(Matrix* m) const { mat_free(m); }
};
using MatrixPtr = std::unique_ptr<Matrix, MatrixDeleter>;

struct DeplDeleter {
  void operator()(Depl* d) const { depl_free(d); }
};
using DeplPtr = std::unique_ptr<Depl, DeplDeleter>;

struct QuaternionDeleter {
  void operator()(Quaternion* q) const { quat_free(q); }
};
using QuaternionPtr = std::unique_ptr<Quaternion, QuaternionDeleter>;

struct Vect6Deleter {
  void operator()(Vect6* v) const { vect6_free(v); }
};
using Vect6Ptr = std::unique_ptr<Vect6, Vect6Deleter>;

// A rows x columns matrix from its elements row by row.
inline MatrixPtr make(uint32_t rows, uint32_t columns, std::initializer_list<double> values = {}) {
  MatrixPtr m(mat_create(rows, columns));
  uint32_t k = 0;
  // Fills from the front: with 2 columns, the third value lands in data[2], which is row 1, column
  // 0. The list must not hold more than rows * columns values, and elements it doesn't reach keep
  // what mat_create left there.
  for (double v : values) m->data[k++] = v;
  return m;
}

inline QuaternionPtr make_quat(double x, double y, double z, double w) {
  QuaternionPtr q(quat_create());
  quat_set(q.get(), x, y, z, w);
  return q;
}

inline DeplPtr make_depl(double x, double y, double z, double ax, double ay, double az, double theta) {
  DeplPtr d(depl_create());
  depl_from_axis_angle(d.get(), x, y, z, ax, ay, az, theta);
  return d;
}

// What a print function writes, through a temporary file.
template <typename F>
std::string captured(F print) {
  std::FILE* file = std::tmpfile();
  print(file);
  // The same stream is written and then read, and C requires a flush or a reposition between the
  // two. The rewind makes the first fread start at the beginning of the text.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace sarvon::testing
