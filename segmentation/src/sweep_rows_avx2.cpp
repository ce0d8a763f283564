// Row operations of the sweeps on AVX2. Built with AVX2 enabled: reached only through
// kAvx2RowKernels, which the sweeps take after checking the processor.
#include <immintrin.h>

#include "lumora/competition.h"
#include "sweep_rows.h"

namespace lumora::detail {
namespace {

// Eight lanes; the same operations as the SSE2 type, bit for bit.
struct V {
  using F = __m256;
  using I = __m256i;
  // Divides kRowAlign, so whole vectors cover a padded row: 20 voxels pad to 32, which is four
  // vectors.
  static constexpr int W = 8;

  // Unaligned access, since a row starts at a multiple of nx in the volume, which need not be a
  // multiple of 8.
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static I loadLabel(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static void storeLabel(int* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static F set(float v) { return _mm256_set1_ps(v); }
  static I zeroLabel() { return _mm256_setzero_si256(); }

  // Ordered compare: false when either side is NaN, so a NaN never replaces a candidate.
  static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static F both(F a, F b) { return _mm256_and_ps(a, b); }
  static F either(F a, F b) { return _mm256_or_ps(a, b); }
  // The first operand is the inverted one: b and not a.
  static F andNot(F a, F b) { return _mm256_andnot_ps(a, b); }
  static bool any(F mask) { return _mm256_movemask_ps(mask) != 0; }
  static int count(F mask) { return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(mask))); }
  // blendv takes its second operand where the mask's sign bit is set, hence b before a.
  static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
  static I selectLabel(F mask, I a, I b) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b), _mm256_castsi256_ps(a), mask));
  }
  static F absoluteDifference(F a, F b) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(a, b)); }
  // v compares as unordered with itself only where it is NaN; those lanes become -inf.
  static F withoutNaN(F v) { return select(_mm256_cmp_ps(v, v, _CMP_ORD_Q), v, _mm256_set1_ps(-__builtin_inff())); }

  // One bit per lane: if only lanes 0 and 2 differ, the equal mask is 0xFA and the result 0x05.
  static int differLabel(I a, I b) { return 0xFF & ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b))); }
  // Compared as integers, so 0.0 and -0.0 differ while identical NaN bits do not.
  static int differ(F a, F b) { return differLabel(_mm256_castps_si256(a), _mm256_castps_si256(b)); }

  static F shiftUp(F v, F carry) {
    // The permute crosses the 128-bit halves and wraps v7 into lane 0, which the blend then
    // overwrites with lane 0 of the carry.
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6)), carry, 0x01);
  }
  static F shiftDown(F v, F carry) {
    // Mirror case: v0 wraps into lane 7 and gives way to lane 7 of the carry.
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(v, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0)), carry, 0x80);
  }
  static I shiftUpLabel(I v, I carry) {
    return _mm256_castps_si256(shiftUp(_mm256_castsi256_ps(v), _mm256_castsi256_ps(carry)));
  }
  static I shiftDownLabel(I v, I carry) {
    return _mm256_castps_si256(shiftDown(_mm256_castsi256_ps(v), _mm256_castsi256_ps(carry)));
  }
  static F broadcastLast(F v) { return _mm256_permutevar8x32_ps(v, _mm256_set1_epi32(7)); }
  static F broadcastFirst(F v) { return _mm256_permutevar8x32_ps(v, _mm256_setzero_si256()); }
  static I broadcastLastLabel(I v) { return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)); }
  static I broadcastFirstLabel(I v) { return _mm256_permutevar8x32_epi32(v, _mm256_setzero_si256()); }
};

#include "sweep_rows.inl"

}  // namespace

// constinit makes the table ready before any static constructor runs, so a sweep started before
// main can use it.
constinit const RowKernels kAvx2RowKernels = makeKernels("avx2");

}  // namespace lumora::detail
