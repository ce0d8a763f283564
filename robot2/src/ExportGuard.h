// Exports catch at their boundary: nothing escapes, anything thrown answers -1.
#pragma once

namespace talvex2 {

template <class Function>
int Guarded(Function&& function) noexcept {
  try {
    return function();
  } catch (...) {
    return -1;
  }
}

}  // namespace talvex2
