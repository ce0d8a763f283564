// Pose to matrix, displacement compose and spatial spring: the library's
// records next to fixed-size Eigen types, and a check that the library's
// paths allocate nothing once their records exist.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "math/geometry.h"
#include "math/matrix.h"
#include "math/spatial.h"

namespace {
// Counts for the whole process, whatever thread allocates. Readers take the difference of two
// loads, so allocations made during setup drop out.
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; GCC takes the
// malloc/free pairing below for a mismatch once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would end in bad_alloc here although operator new must give a
  // non-null pointer for size zero. Hence the one-byte minimum.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, which does the counting, so an array allocation adds one and not
// two.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace sarvon;

// Layout is translation x, y, z, then quaternion x, y, z, w. The quaternion is (1, 2, 3, 4) /
// sqrt(30), a unit one with no zero component, so a swapped index shows up in the result.
const float kPose[7] = {0.1f, -0.2f, 0.3f, 0.18257419f, 0.36514837f, 0.54772256f, 0.73029674f};
// sin(0.1) in y and cos(0.1) in w: a turn of 0.2 rad about the y axis.
const float kOther[7] = {0.05f, 0.02f, -0.01f, 0.0f, 0.0998334f, 0.0f, 0.99500417f};

// ---- the library's paths ----

struct LibraryRecords {
  // These initializers run before the constructor body, which already fills a, b and k. The struct
  // owns the records through raw pointers, so pass it by reference: a copy would free them a
  // second time.
  Depl* a = depl_create();
  Depl* b = depl_create();
  Depl* o = depl_create();
  SpatialSpring* spring = spring_create();
  Matrix* k = mat_create(6, 6);
  float matrix[16] = {};

  LibraryRecords() {
    depl_from_floats(a, kPose);
    depl_from_floats(b, kOther);
    const double diagonal[6] = {2, 2, 2, 400, 400, 400};
    // Must stay equal to the diagonals written in BM_SpatialSpring_Eigen and check_paths, or the
    // two sides compute different springs.
    for (uint32_t i = 0; i < 6; ++i) mat_set(k, i, i, diagonal[i]);
    spring_set_stiffness(spring, k);
  }
  ~LibraryRecords() {
    depl_free(a);
    depl_free(b);
    depl_free(o);
    spring_free(spring);
    mat_free(k);
  }
};

// Reloads the pose on each call, so the measured cost includes the conversion from floats, as it
// does in eigen_pose_to_matrix.
void library_pose_to_matrix(LibraryRecords& r) {
  depl_from_floats(r.a, kPose);
  depl_to_homogeneous_floats(r.a, r.matrix);
}

// Relies on a and b as the constructor loaded them and overwrites o, so repeated calls do the same
// work.
void library_compose(LibraryRecords& r) { depl_compose(r.a, r.b, r.o); }

// Sets the stiffness again on each call, so its preparation is part of the measured time, just as
// eigen_spring derives its co-stiffness matrices anew. The callers read the returned wrench and do
// not free it.
const Vect6* library_spring(LibraryRecords& r) {
  spring_set_stiffness(r.spring, r.k);
  spring_set_d3(r.spring, r.b);
  return spring_get_wrench(r.spring);
}

// ---- the same formulas with Eigen ----

void eigen_pose_to_matrix(const float pose[7], float out[16]) {
  // Eigen's constructor takes w first, while the pose array keeps it last.
  Eigen::Quaternionf q(pose[6], pose[3], pose[4], pose[5]);
  Eigen::Matrix4f h = Eigen::Matrix4f::Identity();
  h.block<3, 3>(0, 0) = q.toRotationMatrix();
  h.block<3, 1>(0, 3) = Eigen::Vector3f(pose[0], pose[1], pose[2]);
  // Eigen matrices are column-major by default, so the translation lands in out[12] to out[14]:
  // 0.1, -0.2, 0.3 for kPose. check_paths compares element by element and depends on this order.
  Eigen::Map<Eigen::Matrix4f> column_order(out);
  column_order = h;
}

struct EigenDepl {
  Eigen::Vector3d t;
  Eigen::Quaterniond q;
};

// Rotates b's translation into a's frame before adding a's own. Normalizing keeps rounding in the
// product from leaving a non-unit quaternion.
EigenDepl eigen_compose(const EigenDepl& a, const EigenDepl& b) { return {a.q * b.t + a.t, (a.q * b.q).normalized()}; }

// Half the trace times identity, minus x. For diag(2, 2, 2) that is 3 - 2 = 1 on the diagonal, for
// diag(400, 400, 400) it is 600 - 400 = 200.
Eigen::Matrix3d co_stiffness(const Eigen::Matrix3d& x) { return 0.5 * x.trace() * Eigen::Matrix3d::Identity() - x; }
Eigen::Matrix3d as(const Eigen::Matrix3d& x) { return 0.5 * (x - x.transpose()); }
// Reads the three entries that skew writes with a plus sign, so vee(skew(t)) gives t back. It is
// meaningful for antisymmetric input, which is why eigen_spring passes its terms through as()
// first.
Eigen::Vector3d vee(const Eigen::Matrix3d& x) { return {x(2, 1), x(0, 2), x(1, 0)}; }
// Cross product as a matrix: skew(t) * v equals t x v.
Eigen::Matrix3d skew(const Eigen::Vector3d& t) {
  Eigen::Matrix3d s;
  s << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  return s;
}

// Identity D0, D1: the wrench of the spring at D3.
Eigen::Matrix<double, 6, 1> eigen_spring(const Eigen::Matrix<double, 6, 6>& k, const EigenDepl& e) {
  const Eigen::Matrix3d go = co_stiffness(k.block<3, 3>(0, 0));
  const Eigen::Matrix3d gt = co_stiffness(k.block<3, 3>(3, 3));
  const Eigen::Matrix3d gc = co_stiffness(k.block<3, 3>(0, 3));
  const Eigen::Matrix3d r = e.q.toRotationMatrix();
  const Eigen::Matrix3d p = skew(e.t);
  Eigen::Matrix<double, 6, 1> w;
  // With the benchmark's stiffness go is the identity, gc is zero and the gt term is symmetric, so
  // as() cancels it. What remains is -vee(r - r^T): for kOther's 0.2 rad about y, w(1) = -2
  // sin(0.2), about -0.397.
  w.head<3>() = -vee(2 * as(go * r) + as(gt * r.transpose() * p * p * r) + 2 * as(gc * p * r));
  w.tail<3>() = -vee(r.transpose() * as(gt * p) * r + as(gt * r.transpose() * p * r) + 2 * as(gc * r));
  return w;
}

EigenDepl eigen_from(const float pose[7]) {
  return {Eigen::Vector3d(pose[0], pose[1], pose[2]), Eigen::Quaterniond(pose[6], pose[3], pose[4], pose[5])};
}

// ---- benchmarks ----

template <typename F>
void run_counting(benchmark::State& state, F step) {
  // Callers build their records before this load, so creating them is not counted.
  long before = g_allocations.load();
  for (auto _ : state) step();
  // A total over the whole run, not a figure per iteration. Since C++17 the right side is
  // evaluated first, so the map entry made for the counter is not included.
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}

void BM_PoseToMatrix_Library(benchmark::State& state) {
  LibraryRecords r;
  run_counting(state, [&] {
    library_pose_to_matrix(r);
    benchmark::DoNotOptimize(r.matrix);
  });
}
BENCHMARK(BM_PoseToMatrix_Library);

void BM_PoseToMatrix_Eigen(benchmark::State& state) {
  float out[16];
  float pose[7];
  std::copy(kPose, kPose + 7, pose);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pose);  // no folding of the constant pose
    eigen_pose_to_matrix(pose, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PoseToMatrix_Eigen);

void BM_Compose_Library(benchmark::State& state) {
  LibraryRecords r;
  run_counting(state, [&] {
    library_compose(r);
    benchmark::DoNotOptimize(r.o->t->x);
  });
}
BENCHMARK(BM_Compose_Library);

void BM_Compose_Eigen(benchmark::State& state) {
  EigenDepl a = eigen_from(kPose);
  EigenDepl b = eigen_from(kOther);
  for (auto _ : state) {
    // Makes the compiler treat a and b as possibly changed in each pass; otherwise it could
    // compute the composition once and reuse it.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    EigenDepl o = eigen_compose(a, b);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_Compose_Eigen);

void BM_SpatialSpring_Library(benchmark::State& state) {
  LibraryRecords r;
  run_counting(state, [&] {
    const Vect6* w = library_spring(r);
    benchmark::DoNotOptimize(w->top[0]);
  });
}
BENCHMARK(BM_SpatialSpring_Library);

void BM_SpatialSpring_Eigen(benchmark::State& state) {
  Eigen::Matrix<double, 6, 6> k = Eigen::Matrix<double, 6, 6>::Zero();
  k.diagonal() << 2, 2, 2, 400, 400, 400;
  EigenDepl e = eigen_from(kOther);
  for (auto _ : state) {
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(k);
    auto w = eigen_spring(k, e);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_SpatialSpring_Eigen);

// The library's results match the Eigen formulas, and its paths allocate
// nothing once the records exist.
bool check_paths() {
  LibraryRecords r;
  bool ok = true;
  long before = g_allocations.load();
  for (int i = 0; i < 1000; ++i) {
    library_pose_to_matrix(r);
    library_compose(r);
    library_spring(r);
  }
  long allocations = g_allocations.load() - before;
  // A failure is recorded without returning, so the numeric comparison below still runs and is
  // reported.
  if (allocations != 0) {
    std::fprintf(stderr, "command path allocated %ld times\n", allocations);
    ok = false;
  }
  float eigen_matrix[16];
  eigen_pose_to_matrix(kPose, eigen_matrix);
  // r.matrix still holds the last round's result. Once ok is false the && chain keeps it false.
  for (int i = 0; i < 16; ++i) ok = ok && std::abs(eigen_matrix[i] - r.matrix[i]) < 1e-6f;
  EigenDepl composed = eigen_compose(eigen_from(kPose), eigen_from(kOther));
  // The float poses are unit only to single precision; the two rotation
  // formulas differ there.
  ok = ok && std::abs(composed.t.x() - r.o->t->x) < 1e-6 && std::abs(composed.q.w() - r.o->q->w) < 1e-6;
  Eigen::Matrix<double, 6, 6> k = Eigen::Matrix<double, 6, 6>::Zero();
  k.diagonal() << 2, 2, 2, 400, 400, 400;
  auto w = eigen_spring(k, eigen_from(kOther));
  const Vect6* lw = library_spring(r);
  // The tolerance is absolute near zero and relative for large components: 1e-6 where w(i) is 0,
  // 9e-6 where it is -8.
  for (int i = 0; i < 6; ++i) ok = ok && std::abs(w(i) - lw->matrix->data[i]) < 1e-6 * (1.0 + std::abs(w(i)));
  std::printf("command path: %ld allocations in 1000 rounds; results %s the Eigen formulas\n", allocations,
              ok ? "match" : "DO NOT match");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of the benchmarks, whatever filter is given on the command line. A mismatch does
  // not stop them; it turns into exit status 1 at the end, which is why main is written out here.
  const bool ok = check_paths();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
