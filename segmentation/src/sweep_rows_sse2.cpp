// Row operations of the sweeps on SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "lumora/competition.h"
#include "sweep_rows.h"

namespace lumora::detail {
namespace {

// Four lanes. Masks are compare results (all bits set or clear); selections move bits
// and never do arithmetic, so -0.0 and NaN pass through unchanged.
struct V {
  using F = __m128;
  using I = __m128i;
  static constexpr int W = 4;

  static F load(const float* p) { return _mm_loadu_ps(p); }
  static I loadLabel(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(float* p, F v) { _mm_storeu_ps(p, v); }
  static void storeLabel(int* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static F set(float v) { return _mm_set1_ps(v); }
  static I zeroLabel() { return _mm_setzero_si128(); }

  static F greater(F a, F b) { return _mm_cmpgt_ps(a, b); }  // false with NaN
  static F both(F a, F b) { return _mm_and_ps(a, b); }
  static F either(F a, F b) { return _mm_or_ps(a, b); }
  static F andNot(F a, F b) { return _mm_andnot_ps(a, b); }  // b and not a
  static bool any(F mask) { return _mm_movemask_ps(mask) != 0; }
  static int count(F mask) {
    constexpr int bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return bits[_mm_movemask_ps(mask)];
  }
  // mask ? a : b
  static F select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
  static I selectLabel(F mask, I a, I b) {
    const I m = _mm_castps_si128(mask);
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
  }
  static F absoluteDifference(F a, F b) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(a, b)); }
  static F withoutNaN(F v) { return select(_mm_cmpord_ps(v, v), v, _mm_set1_ps(-__builtin_inff())); }

  // Lanes whose bits differ.
  static int differLabel(I a, I b) { return 0xF & ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))); }
  static int differ(F a, F b) { return differLabel(_mm_castps_si128(a), _mm_castps_si128(b)); }

  // Lane i takes lane i - 1 (shiftUp) or i + 1 (shiftDown); the lane left over takes the carry.
  static F shiftUp(F v, F carry) {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), carry);
  }
  static F shiftDown(F v, F carry) {
    const F high = _mm_shuffle_ps(v, carry, _MM_SHUFFLE(3, 3, 3, 3));  // v3 v3 c3 c3
    return _mm_shuffle_ps(v, high, _MM_SHUFFLE(2, 0, 2, 1));           // v1 v2 v3 c3
  }
  static I shiftUpLabel(I v, I carry) {
    return _mm_castps_si128(shiftUp(_mm_castsi128_ps(v), _mm_castsi128_ps(carry)));
  }
  static I shiftDownLabel(I v, I carry) {
    return _mm_castps_si128(shiftDown(_mm_castsi128_ps(v), _mm_castsi128_ps(carry)));
  }
  static F broadcastLast(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
  static F broadcastFirst(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)); }
  static I broadcastLastLabel(I v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)); }
  static I broadcastFirstLabel(I v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)); }
};

#include "sweep_rows.inl"

}  // namespace

constinit const RowKernels kPortableRowKernels = makeKernels("sse2");

}  // namespace lumora::detail
