// Shape checks and element access shared by the files of the matrix module;
// not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/matrix.h"

namespace sarvon::matrix_access {

inline size_t count_of(const Matrix* a) { return size_t{a->rows} * a->columns; }

inline bool valid(const Matrix* a) { return a != nullptr && (a->data != nullptr || count_of(a) == 0); }

inline bool has_shape(const Matrix* a, uint32_t rows, uint32_t columns) {
  return valid(a) && a->rows == rows && a->columns == columns;
}

inline bool same_shape(const Matrix* a, const Matrix* b) { return valid(b) && has_shape(a, b->rows, b->columns); }

inline double& at(Matrix* a, uint32_t i, uint32_t j) { return a->data[size_t{i} * a->columns + j]; }
inline double at(const Matrix* a, uint32_t i, uint32_t j) { return a->data[size_t{i} * a->columns + j]; }

}  // namespace sarvon::matrix_access
