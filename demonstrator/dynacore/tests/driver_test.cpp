// run_simulation end to end on the CPU stand-in: refusals, file sets, schedules, backups,
// continued runs, host-thread independence, energy conservation and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "run_fixture.h"

namespace dynacore {
namespace {

using testing::kDeviceReport;
using testing::lattice;
using testing::Particles;
using testing::slurp;
using testing::step_name;

// Log steps from start 1 as the schedule lists them.
const std::vector<long long> kLogStepsFromOne{1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 14, 15,  17,  19, 22,
                                              25, 28, 31, 35, 39, 44, 50, 56, 63, 70, 79, 89, 100, 112, 125};

class Runs : public testing::RunTest {
 protected:
  // 4^3 particles 2.6 apart: a box of 10.4 holds the list radius twice.
  void write_small_system() { testing::write_particles(path("in.dat"), lattice(4, 2.6f, 1)); }
  // The lattice has 4 * 4 * 4 = 64 particles, and 4 spacings of 2.6 make the box edge of 10.4. Six
  // partner slots match the file from write_small_system.
  RunParameters small(int Nsim, int Nout, int Nadjust) {
    RunParameters p = parameters(path("in.dat"), 64, 6, 10.4f);
    p.Nsim = Nsim;
    p.Nout = Nout;
    p.Nadjust = Nadjust;
    return p;
  }
  // Lists the complete directory content, input file included. Comparing it for equality with
  // files_in catches surplus files as well as absent ones.
  std::set<std::string> expected_files(const std::string& base, std::vector<long long> snapshots,
                                       std::vector<long long> backups) {
    std::set<std::string> names{"in.dat"};
    for (long long s : snapshots) names.insert(step_name(base, s));
    for (long long s : backups) names.insert(step_name("_bkp_" + base, s));
    return names;
  }
};

// The input file does not exist either, yet only the device message appears. The device check
// therefore comes before the device report and before any reading.
TEST_F(Runs, DeviceNotPresent) {
  for (int device : {1, -1, 7}) {
    RunParameters p = parameters(path("missing.dat"), 10, 0, 10.4f);
    p.gpuDevNo = device;
    std::string out;
    EXPECT_EQ(run_captured(p, out), 1);
    EXPECT_EQ(out, "Device ID '" + std::to_string(device) + "' not present!\n");
  }
}

TEST_F(Runs, FailedDeviceQueryCountsNoDevice) {
  cudahost::fail_device_query(true);
  std::string out;
  EXPECT_EQ(run_captured(parameters(path("missing.dat"), 10, 0, 10.4f), out), 1);
  EXPECT_EQ(out, "Device ID '0' not present!\n");
}

// 65535 * 128 particles fill 65535 blocks of 128; one particle more needs block 65536, which is
// refused. The absent input file is not mentioned in the output, so the limit is checked before
// reading.
TEST_F(Runs, BlockLimit) {
  std::string out;
  EXPECT_EQ(run_captured(parameters(path("missing.dat"), 65535 * 128 + 1, 0, 10.4f), out), 1);
  EXPECT_EQ(out, std::string(kDeviceReport) + "Maximum block number (65536) exeeded: 65536\n");
}

// The file holds 64 particles and the run asks for 65. The reader prints its own reason first and
// the caller adds the second line; no snapshot may be left behind.
TEST_F(Runs, NotEnoughInput) {
  write_small_system();
  std::string out;
  EXPECT_EQ(run_captured(parameters(path("in.dat"), 65, 6, 10.4f), out), 1);
  EXPECT_EQ(out, std::string(kDeviceReport) + "Not enough input data is provieded for 65particles!\n" +
                     "Data could not be read!\n");
  EXPECT_EQ(testing::files_in(dir_), (std::set<std::string>{"in.dat"}));
}

TEST_F(Runs, UnreadableFile) {
  std::string out;
  EXPECT_EQ(run_captured(parameters(path("missing.dat"), 10, 0, 10.4f), out), 1);
  EXPECT_EQ(out,
            std::string(kDeviceReport) + path("missing.dat") + " could not be read!\n" + "Data could not be read!\n");
}

// One refused setting: change spoils a valid parameter set, and message is the part of the output
// between the fixed prefix and the exclamation mark. A plain function pointer suffices because the
// lambdas in the table capture nothing.
struct BadParameter {
  const char* name;
  void (*change)(RunParameters&);
  const char* message;
};

class Refusals : public testing::RunTest, public ::testing::WithParamInterface<BadParameter> {};

// Starts from 8 particles on a 2 * 2 * 2 lattice that fit the box, so the changed field is the
// reason for the refusal. The output must match exactly, which rules out a memory report or a
// second message, and the directory must stay as it was.
TEST_P(Refusals, ComeBeforeAnyAllocation) {
  testing::write_particles(path("in.dat"), lattice(2, 5.2f, 1));
  RunParameters p = parameters(path("in.dat"), 8, 6, 10.4f);
  GetParam().change(p);
  std::string out;
  EXPECT_EQ(run_captured(p, out), 1);
  EXPECT_EQ(out, std::string(kDeviceReport) + "Invalid run parameter: " + GetParam().message + "!\n");
  EXPECT_EQ(testing::files_in(dir_), (std::set<std::string>{"in.dat"}));
}

// GoogleTest finds this overload through the namespace of BadParameter and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const BadParameter& b, std::ostream* os) { *os << b.name; }

// The final lambda makes the case name the suffix of the test name, so names have to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        BadParameter{"NoParticles", [](RunParameters& p) { p.N = 0; }, "N must be at least 1"},
        BadParameter{"NegativeN", [](RunParameters& p) { p.N = -5; }, "N must be at least 1"},
        BadParameter{"NegativeSlots", [](RunParameters& p) { p.num_nn = -1; }, "num_nn must not be negative"},
        BadParameter{"ZeroDim", [](RunParameters& p) { p.dim = 0; }, "dim must be at least 1"},
        BadParameter{"ZeroBox", [](RunParameters& p) { p.box = 0.0f; }, "box must be finite and positive"},
        BadParameter{"NegativeBox", [](RunParameters& p) { p.box = -3.0f; }, "box must be finite and positive"},
        BadParameter{"InfiniteBox", [](RunParameters& p) { p.box = INFINITY; }, "box must be finite and positive"},
        BadParameter{"NanBox", [](RunParameters& p) { p.box = NAN; }, "box must be finite and positive"},
        BadParameter{"NegativeOffset", [](RunParameters& p) { p.Noffset = -1; }, "Noffset must not be negative"},
        BadParameter{"ZeroNout", [](RunParameters& p) { p.Nout = 0; }, "Nout must be positive"},
        BadParameter{"ZeroNadjust", [](RunParameters& p) { p.Nadjust = 0; }, "Nadjust must be positive"},
        BadParameter{"NoutNotAMultiple", [](RunParameters& p) { p.Nout = 12; }, "Nout must be a multiple of Nadjust"}),
    [](const auto& info) { return std::string(info.param.name); });

// From offset 20 to Nsim 29 there are only 9 steps, less than one block of Nout = 10. The run
// still succeeds and writes the snapshot of its starting step, but no backup.
TEST_F(Runs, WithoutStepsOnlyTheInputSnapshot) {
  write_small_system();
  RunParameters p = small(29, 10, 5);
  p.Noffset = 20;
  std::string out;
  EXPECT_EQ(run_captured(p, out), 0);
  EXPECT_EQ(testing::files_in(dir_), (std::set<std::string>{"in.dat", "run_0000000020.dat"}));
  // The bytes can match only if the input is written in the snapshot format and each number
  // survives being parsed and printed again.
  EXPECT_EQ(slurp(path("run_0000000020.dat")), slurp(path("in.dat")));
  EXPECT_NE(out.find("########### CPU TIME ###########\n"), std::string::npos);
  EXPECT_NE(out.find("clocks per second: 1000\n"), std::string::npos);
  EXPECT_NE(out.find("########## CUDA TIMER #########\nelapsed time: "), std::string::npos);
}

// Two blocks of 10 steps give backups at 10 and 20. The log schedule goes from 19 straight to 22,
// so step 20 exists only as a backup.
TEST_F(Runs, ShortRunFileSet) {
  write_small_system();
  std::string out;
  ASSERT_EQ(run_captured(small(20, 10, 5), out), 0) << out;
  EXPECT_EQ(testing::files_in(dir_),
            expected_files("run_", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 15, 17, 19}, {10, 20}));
  // Step 10 is a log step and a block end: the backup holds the same data.
  EXPECT_EQ(slurp(path("run_0000000010.dat")), slurp(path("_bkp_run_0000000010.dat")));
  // One step lies between these two files, so equal content would mean that the particles did not
  // move.
  EXPECT_NE(slurp(path("run_0000000019.dat")), slurp(path("_bkp_run_0000000020.dat")));
}

// Three blocks of 3 steps. Step 9 has a backup but no snapshot, because the schedule jumps from 8
// to 10: 10^(19/20) = 8.91 is cut to 8 and 10^(20/20) gives 10.
TEST_F(Runs, BlocksWithoutStepsStillWriteBackups) {
  write_small_system();
  std::string out;
  ASSERT_EQ(run_captured(small(9, 3, 3), out), 0) << out;
  EXPECT_EQ(testing::files_in(dir_), expected_files("run_", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 6, 9}));
}

// The example's schedule (10000 steps in blocks of 1000, thermostat every 100) scaled
// down by ten to keep the test short.
TEST_F(Runs, ExampleScheduleOnASmallSystem) {
  testing::write_particles(path("in.dat"), lattice(2, 5.2f, 3));
  RunParameters p = parameters(path("in.dat"), 8, 6, 10.4f);
  p.Nsim = 1000;
  p.Nout = 100;
  p.Nadjust = 10;
  std::string out;
  ASSERT_EQ(run_captured(p, out), 0);
  std::vector<long long> snapshots{0};
  // ln(10) / 20, so 20 values of j span one decade. The logarithms are taken in float on purpose
  // of matching the run: float ln(10) lies slightly above the true value, so exp(20 * c) lands
  // just above 10 and truncates to 10 instead of 9.
  const double c = (static_cast<double>(std::log(10.0f)) - static_cast<double>(std::log(1.0f))) / 20.0;
  for (int j = 1; j < 200; ++j) {
    long long s = static_cast<long long>(std::exp(j * c));
    // Truncation repeats small steps: j = 1 to 6 all give 1, since 10^0.3 = 1.995. The sequence
    // never decreases, so comparing with the last entry is enough to drop duplicates. Values of j
    // above 60 exceed 1000 and are skipped.
    if (s <= 1000 && s != snapshots.back()) snapshots.push_back(s);
  }
  // Checks the computed schedule against the fixed table first, so an error in the formula above
  // cannot hide in the file comparison. The shift by one skips the starting snapshot 0.
  for (std::size_t i = 0; i < kLogStepsFromOne.size(); ++i) EXPECT_EQ(snapshots[i + 1], kLogStepsFromOne[i]);
  EXPECT_EQ(snapshots.back(), 1000);
  EXPECT_EQ(testing::files_in(dir_),
            expected_files("run_", snapshots, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  // Step 100 and 1000 are log steps and block ends: each backup repeats its snapshot.
  EXPECT_EQ(slurp(path("run_0000001000.dat")), slurp(path("_bkp_run_0000001000.dat")));
}

// The second run takes the backup of step 20 as input and counts on from there, so Nsim = 40 is an
// absolute step and leaves two blocks of 10. A new basename keeps its files apart from those of
// the first run.
TEST_F(Runs, ContinuedRunStartsFromABackup) {
  write_small_system();
  std::string out;
  ASSERT_EQ(run_captured(small(20, 10, 5), out), 0);
  RunParameters p = small(40, 10, 5);
  p.input = path("_bkp_run_0000000020.dat");
  p.basename = path("more_");
  p.Noffset = 20;
  ASSERT_EQ(run_captured(p, out), 0);
  std::set<std::string> files = testing::files_in(dir_);
  for (long long s : {20, 22, 25, 28, 31, 35, 39}) EXPECT_TRUE(files.count(step_name("more_", s))) << s;
  EXPECT_TRUE(files.count(step_name("_bkp_more_", 30)));
  EXPECT_TRUE(files.count(step_name("_bkp_more_", 40)));
  // The first log step after 20 is 22; a file for 21 would mean that the schedule was not
  // followed.
  EXPECT_FALSE(files.count(step_name("more_", 21)));
  // The starting snapshot repeats its input byte for byte, so a continued run begins with exactly
  // the state stored in the backup.
  EXPECT_EQ(slurp(path("more_0000000020.dat")), slurp(path("_bkp_run_0000000020.dat")));
}

TEST_F(Runs, BackupGoesBesideTheSnapshotsInTheirDirectory) {
  write_small_system();
  // The directory has to exist before the run, since opening a snapshot for writing does not
  // create directories.
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  RunParameters p = small(10, 10, 5);
  p.basename = path("out/run_");
  std::string out;
  ASSERT_EQ(run_captured(p, out), 0);
  EXPECT_TRUE(testing::files_in(path("out")).count("_bkp_run_0000000010.dat"));
}

// Runs the same system with 1 and with 4 host threads and compares files byte by byte. Any result
// that depended on thread order, such as a differently ordered float sum, could change the printed
// digits. Separate basenames keep both sets in one directory.
TEST_F(Runs, SnapshotsDoNotDependOnHostThreads) {
  write_small_system();
  std::string out;
  cudahost::set_host_threads(1);
  ASSERT_EQ(run_captured(small(20, 10, 5), out), 0);
  RunParameters p = small(20, 10, 5);
  p.basename = path("many_");
  cudahost::set_host_threads(4);
  ASSERT_EQ(run_captured(p, out), 0);
  for (long long s : {1, 8, 19}) EXPECT_EQ(slurp(path(step_name("many_", s))), slurp(path(step_name("run_", s))));
  EXPECT_EQ(slurp(path("_bkp_many_0000000020.dat")), slurp(path("_bkp_run_0000000020.dat")));
}

// The unshifted pair energy at the squared cut-off 11.339289: r6inv is about 6.859e-4, which gives
// about -0.00274. total_energy subtracts it from each pair inside the cut-off.
const double kLJAtCutOff = [] {
  double r6inv = 1.0 / (11.339289 * 11.339289 * 11.339289);
  return 4.0 * r6inv * (r6inv - 1.0);
}();

// Total energy of a snapshot, in double precision: kinetic, Lennard-Jones inside the
// cut-off and the springs (each bond listed by both partners).
double total_energy(const std::string& file, int n, float box) {
  std::ifstream in(file);
  std::vector<double> x(3 * n), v(3 * n);
  // Six partners per particle are fixed here, so the file must come from a run with num_nn = 6.
  // Each must be a real index, because the spring sum uses it to look up a position.
  std::vector<std::vector<int>> bonds(n, std::vector<int>(6));
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) in >> x[3 * i + c];
    for (int c = 0; c < 3; ++c) in >> v[3 * i + c];
    for (int& b : bonds[i]) in >> b;
  }
  auto distance2 = [&](int i, int j) {
    double r2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      double d = x[3 * i + c] - x[3 * j + c];
      // Takes the nearest periodic image: in a box of 10.2 a difference of 9 rounds to one box
      // length and becomes -1.2.
      d -= box * std::round(d / box);
      r2 += d * d;
    }
    return r2;
  };
  double energy = 0.0;
  for (int i = 0; i < n; ++i) {
    energy += 0.5 * (v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2]);
    // Starting at i + 1 counts each pair once.
    for (int j = i + 1; j < n; ++j) {
      double r2 = distance2(i, j);
      if (r2 < 11.339289) {
        double r6inv = 1.0 / (r2 * r2 * r2);
        // Shifted to 0 at the cut-off: the potential whose force the run integrates.
        energy += 4.0 * r6inv * (r6inv - 1.0) - kLJAtCutOff;
      }
    }
    // A spring holds k / 2 * r^2 with k = 0.1. Both partners list the bond, so each adds half of
    // that, hence 0.25. The 0.1 has to agree with the spring constant of the run.
    for (int b : bonds[i]) energy += 0.25 * 0.1 * distance2(i, b);
  }
  return energy;
}

TEST_F(Runs, EnergyIsConservedWithoutThermostat) {
  // 216 particles 1.7 apart; one thermostat pass at the start of the only block.
  testing::write_particles(path("in.dat"), lattice(6, 1.7f, 9));
  // 6 * 6 * 6 = 216 particles, and 6 * 1.7 = 10.2 is the box edge, so the lattice continues evenly
  // across the boundary.
  RunParameters p = parameters(path("in.dat"), 216, 6, 10.2f);
  p.Nsim = 300;
  p.Nout = 300;
  p.Nadjust = 300;
  std::string out;
  ASSERT_EQ(run_captured(p, out), 0);
  // Step 1 is the reference rather than step 0, because the thermostat pass at the start may
  // change the kinetic energy. Step 300 ends the block and is read from its backup.
  double first = total_energy(path("run_0000000001.dat"), 216, 10.2f);
  double last = total_energy(path("_bkp_run_0000000300.dat"), 216, 10.2f);
  EXPECT_NEAR(last / 216.0, first / 216.0, 2e-3) << "energy per particle drifted";
}

TEST_F(Runs, ListOverflowStopsTheRun) {
  // 900 particles in a cube of edge 2 inside a box of 12: far more neighbours than 773.
  Particles crowd;
  // The fixed seed repeats the same positions, but the outcome does not hinge on them: the cube's
  // diagonal is 2 * 1.732 = 3.46, below the list radius of about 5.05, so each particle has all
  // 899 others as neighbours.
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> where(0.0f, 2.0f);
  for (int i = 0; i < 900; ++i) {
    crowd.state.insert(crowd.state.end(), {where(rng), where(rng), where(rng), 0.0f, 0.0f, 0.0f});
    crowd.bonds.push_back({});
  }
  testing::write_particles(path("in.dat"), crowd);
  RunParameters p = parameters(path("in.dat"), 900, 0, 12.0f);
  std::string out;
  EXPECT_EQ(run_captured(p, out), 1);
  EXPECT_NE(out.find("Verlet list overflow: a particle has more than 773 neighbours within the list radius!\n"),
            std::string::npos)
      << out;
  // A stopped run prints no timing summary. The step in the stop message is the one that was not
  // carried out.
  EXPECT_EQ(out.find("CPU TIME"), std::string::npos);
  EXPECT_NE(out.find("Run stopped before step 1!\n"), std::string::npos);
}

TEST_F(Runs, FailedSnapshotStopsTheRun) {
  write_small_system();
  // A directory where the snapshot of step 3 should go.
  ASSERT_EQ(mkdir(path("run_0000000003.dat").c_str(), 0755), 0);
  std::string out;
  EXPECT_EQ(run_captured(small(20, 10, 5), out), 1);
  EXPECT_NE(out.find("File not open!\n"), std::string::npos);
  // The failure at step 3 is noticed before step 4 begins, so the message names step 4 and no file
  // for it may exist.
  EXPECT_NE(out.find("Run stopped before step 4!\n"), std::string::npos);
  EXPECT_FALSE(testing::files_in(dir_).count("run_0000000004.dat"));
}

// Here the very first snapshot fails. The output ends with the open error and has no stop message,
// since no step was due yet.
TEST_F(Runs, UnwritableFirstSnapshotRefusesTheRun) {
  write_small_system();
  RunParameters p = small(20, 10, 5);
  p.basename = path("no/such/dir/run_");
  std::string out;
  EXPECT_EQ(run_captured(p, out), 1);
  EXPECT_EQ(out, std::string(kDeviceReport) + "File not open!\n");
}

// The first text checked needs all memory free again, which holds only once the run has released
// its buffers.
TEST_F(Runs, MemoryReports) {
  write_small_system();
  std::string out;
  ASSERT_EQ(run_captured(small(10, 10, 5), out), 0);
  EXPECT_NE(out.find("________________ Memory usage ________________\n"
                     "Free : 1073741824 bytes (1048576 KB) (1024 MB)\n"
                     "Used : 0 bytes (0 KB) (0 MB)\n"
                     "Total: 1073741824 bytes (1048576 KB) (1024 MB)\n"
                     "-----> 1.000000e+02% free, 0.000000e+00% used\n"
                     "______________________________________________\n"),
            std::string::npos)
      << "the last report comes after freeing, in scientific notation";
  // 64 particles * 12 bytes per float3 = 768 bytes; the KB value is 0 because the division drops
  // the remainder.
  EXPECT_NE(out.find("Used : 768 bytes (0 KB) (0 MB)\n"), std::string::npos) << "after dPos";
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the device report.
  EXPECT_EQ(out.rfind(kDeviceReport, 0), 0u);
}

// A failed query costs only the report: the error code is printed, the usage table is left out and
// the run still returns 0.
TEST_F(Runs, FailedMemoryQueryIsReportedAndTheRunGoesOn) {
  write_small_system();
  cudahost::fail_memory_query(true);
  std::string out;
  EXPECT_EQ(run_captured(small(10, 10, 5), out), 0);
  EXPECT_NE(out.find("uMemGetInfo failed: 3\n"), std::string::npos);
  EXPECT_EQ(out.find("Memory usage"), std::string::npos);
}

using RunsDeathTest = Runs;

TEST_F(RunsDeathTest, FailedAllocationEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_small_system();
  RunParameters p = small(10, 10, 5);
  // EXPECT_EXIT matches its pattern against stderr only, so dup2 sends stdout there; this happens
  // in the child process and leaves the parent's output alone. The second allocation is made to
  // fail, and the message shows that this is dVel. In threadsafe style the child runs the test
  // again from its start, including the input file.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cudahost::fail_allocation(2);
        run(p);
      },
      ::testing::ExitedWithCode(1), "Cuda error: Mem Alloc dVel : out of memory\n");
}

TEST_F(RunsDeathTest, TooSmallDeviceEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_small_system();
  RunParameters p = small(10, 10, 5);
  // The limit of 4096 bytes is set inside the child, so it does not reach other tests. The buffers
  // requested earlier still fit; compReduction is the first that does not.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        cudahost::DeviceConfig tiny;
        tiny.total_memory = 4096;
        cudahost::configure_devices(tiny);
        run(p);
      },
      ::testing::ExitedWithCode(1), "Cuda error: Mem Alloc compReduction : out of memory\n");
}

}  // namespace
}  // namespace dynacore
