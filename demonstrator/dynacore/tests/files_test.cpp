// Particle files, snapshots, job scripts, derived constants, the log schedule and the
// diagnostic prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "job_scripts.h"
#include "kernels.h"
#include "particle_files.h"
#include "run_fixture.h"

namespace dynacore {
namespace {

using testing::slurp;

// Keeps the arrays of the latest read() as members, so a test can inspect them after checking the
// returned flag and the captured text.
class Files : public testing::RunTest {
 protected:
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anyone reads it.
  void write_text(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }
  // Reads n particles of `slots` partners from `text`, capturing the messages.
  bool read(const std::string& text, int n, int slots, std::string& out) {
    write_text("p.dat", text);
    pos_.assign(n, float3{});
    vel_.assign(n, float3{});
    // 99 is no valid partner for the small n used here, so a slot the reader skipped stands out in
    // a comparison.
    cnn_.assign(static_cast<std::size_t>(n) * slots, 99);
    ::testing::internal::CaptureStdout();
    bool ok = read_particles(path("p.dat"), pos_.data(), vel_.data(), cnn_.data(), &n, &slots);
    out = ::testing::internal::GetCapturedStdout();
    return ok;
  }
  std::vector<float3> pos_, vel_;
  std::vector<int> cnn_;
};

// Two particles with two slots need 2 * (6 + 2) = 16 tokens. Blank lines and breaks inside a
// particle make no difference, and "extra stuff" is never parsed because reading ends with the
// last partner.
TEST_F(Files, ReaderTakesAnyLayoutAndIgnoresTheRest) {
  std::string out;
  ASSERT_TRUE(read("1 2 3\n4 5 6 1 -1\n\n  7 8 9 10 11 12\n0\n-1 extra stuff", 2, 2, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(pos_[1].x, 7.0f);
  EXPECT_EQ(vel_[0].z, 6.0f);
  EXPECT_EQ(vel_[1].z, 12.0f);
  // Slot by particle: slot s of particle i at s * N + i.
  EXPECT_EQ(cnn_, (std::vector<int>{1, 0, -1, -1}));
}

struct BadFile {
  const char* name;
  const char* text;
  bool ended;  // "Not enough input" rather than "could not be read"
};

// Inherits read() and the temporary directory from Files and adds the table parameter.
class BadFiles : public Files, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedWithAMessage) {
  std::string out;
  // Two particles with one slot each, so a complete file has 14 tokens. The message must tell a
  // file that is too short from one with an unacceptable token.
  EXPECT_FALSE(read(GetParam().text, 2, 1, out));
  if (GetParam().ended) EXPECT_EQ(out, "Not enough input data is provieded for 2particles!\n");
  else EXPECT_EQ(out, path("p.dat") + " could not be read!\n");
}

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

// The first three stop after 7, 10 and 13 of the 14 tokens. Partner 2 equals N and is the first
// index too high, while -1 is allowed, so -2 is the first too low. 1e99 overflows float and nan
// parses as a number, yet both fail the finite check.
INSTANTIATE_TEST_SUITE_P(Table, BadFiles,
                         ::testing::Values(BadFile{"OneParticleOnly", "1 2 3 4 5 6 -1\n", true},
                                           BadFile{"EndsInsideAParticle", "1 2 3 4 5 6 -1 7 8 9", true},
                                           BadFile{"EndsBeforeThePartners", "1 2 3 4 5 6 -1 7 8 9 1 2 3", true},
                                           BadFile{"Word", "1 2 3 4 5 six -1 7 8 9 1 2 3 0", false},
                                           BadFile{"PartnerAboveN", "1 2 3 4 5 6 2 7 8 9 1 2 3 0", false},
                                           BadFile{"PartnerBelowMinusOne", "1 2 3 4 5 6 -2 7 8 9 1 2 3 0", false},
                                           BadFile{"FractionalPartner", "1 2 3 4 5 6 0.5 7 8 9 1 2 3 0", false},
                                           BadFile{"Overflow", "1 2 3 4 5 1e99 -1 7 8 9 1 2 3 0", false},
                                           BadFile{"NotANumber", "1 2 3 4 5 nan -1 7 8 9 1 2 3 0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, SnapshotFormatAndName) {
  std::vector<float3> pos{{1.5f, -2.0f, 1e-3f}, {0.0f, 31.25f, 7.0f}};
  std::vector<float3> vel{{-0.25f, 123456.0f, 0.1f}, {0, 0, -1}};
  // Slot by particle, as in memory: entries 0 and 2 belong to particle 0. Its line therefore ends
  // in "1 -1" and that of particle 1 in "0 -1".
  std::vector<int> cnn{1, 0, -1, -1};
  int n = 2, slots = 2;
  ASSERT_TRUE(write_snapshot(path("s_"), pos.data(), vel.data(), cnn.data(), &n, &slots, 1000));
  EXPECT_EQ(slurp(path("s_0000001000.dat")),
            "1.500000e+00 -2.000000e+00 1.000000e-03 -2.500000e-01 1.234560e+05 1.000000e-01 1 -1 \n"
            "0.000000e+00 3.125000e+01 7.000000e+00 0.000000e+00 0.000000e+00 -1.000000e+00 0 -1 \n");
  // A snapshot reads back as a particle file.
  std::string out;
  ASSERT_TRUE(read(slurp(path("s_0000001000.dat")), 2, 2, out));
  EXPECT_EQ(cnn_, cnn);
  // An exact comparison works because 123456 needs only six of the seven digits that %e prints.
  EXPECT_EQ(vel_[0].y, 123456.0f);
}

TEST_F(Files, SnapshotNamesAndBackupBases) {
  EXPECT_EQ(snapshot_name("run_", 0), "run_0000000000.dat");
  EXPECT_EQ(snapshot_name("run_", 1000), "run_0000001000.dat");
  // Eleven digits exceed the padding width and are all kept.
  EXPECT_EQ(snapshot_name("", 12345678901LL), "12345678901.dat");
  EXPECT_EQ(backup_base("N16_"), "_bkp_N16_");
  EXPECT_EQ(backup_base("out/N16_"), "out/_bkp_N16_");
  // With nothing after the last slash the prefix alone becomes the file-name part.
  EXPECT_EQ(backup_base("/a/b/"), "/a/b/_bkp_");
}

TEST_F(Files, ParticleStatesWithoutPartners) {
  write_text("p.dat", "1 2 3 4 5 6 7 8 9 10 11 12");
  std::vector<float3> pos(2), vel(2);
  int n = 2;
  EXPECT_TRUE(read_particle_states(path("p.dat"), pos.data(), vel.data(), &n));
  EXPECT_EQ(vel[1].x, 10.0f);
  ::testing::internal::CaptureStdout();
  // Only the return value reports an unreadable file here, so a caller has to supply its own
  // message.
  EXPECT_FALSE(read_particle_states(path("missing.dat"), pos.data(), vel.data(), &n));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no message when the file cannot be opened";
}

// The expected script, byte for byte, including the blank after the input file name. The values
// are plain words, so none is quoted here and the command line uses bare variables.
const char* kExampleScript =
    "#!/bin/bash\n\n"
    "# input x-v-data file name\ninput=N16_T0.5_g2.0_k0.1_init.dat \n\n"
    "# output base filename\nbasename=N16_T0.5_g2.0_k0.1_\n\n"
    "# Dimension of the simulation \ndim=3\n\n"
    "# particle number \nN=4096\n\n"
    "# maximum number of coupled nearest neighbors\nnum_nn=6\n\n"
    "# temperature\ntemperature=0.5\n\n"
    "# spring constant:\nk=0.1\n\n"
    "# edge length of the simulation box\nbox=32\n\n"
    "# timestep\ntimestep=0.004\n\n"
    "# offset for simulation steps\nNoffset=0\n\n"
    "# simulate till NSim steps are done\nNsim=10000\n\n"
    "# output intervall (CONSTRAINT: must be a multiple of 'Nadjust')\nNout=1000\n\n"
    "# NVT velocity scaling and drift removal intervall\nNadjust=100\n\n"
    "# number of GPU device to run the job on\ngpuDevNo=0\n\n##################\n\n"
    "./dynacore_run $input $basename $dim $N $num_nn $temperature $k $box $timestep $Noffset $Nsim $Nout "
    "$Nadjust $gpuDevNo\n";

TEST_F(Files, ExampleScriptIsByteExact) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // write_example_script takes no directory and writes example.sh to the current one. The test
  // moves into its own directory, reads the file there under its relative name, and then goes back
  // so that later tests start where they expect.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  write_example_script("./dynacore_run");
  std::string text = slurp("example.sh");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(text, kExampleScript);
}

TEST_F(Files, ContinueScriptStartsFromTheOffsetSnapshot) {
  write_continue_script("prog", path("r_"), 3, 64, 6, 0.5f, 0.1f, 10.4f, 0.004f, 2000, 4000, 1000, 100, 0);
  // "_continue.sh" is appended to the base "r_", which explains the double underscore.
  std::string text = slurp(path("r__continue.sh"));
  // The input must be the snapshot name of the offset step, 2000 padded to ten digits, so the
  // continued job picks up the file written for that step.
  EXPECT_NE(text.find("input=" + path("r_0000002000.dat") + " \n"), std::string::npos);
  EXPECT_NE(text.find("Noffset=2000\n"), std::string::npos);
  // The float is printed in short form; with full digits 10.4f would show its rounding error.
  EXPECT_NE(text.find("box=10.4\n"), std::string::npos);
}

TEST_F(Files, ScriptValuesAreQuotedWhereTheShellWouldReadThem) {
  EXPECT_EQ(shell_word("plain/path_1.dat"), "plain/path_1.dat");
  EXPECT_EQ(shell_word("two words"), "'two words'");
  EXPECT_EQ(shell_word("$(rm -rf x)"), "'$(rm -rf x)'");
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // is added and the quoting is opened again.
  EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
  // Without the quotes an empty value would vanish from a command line and shift the arguments
  // behind it.
  EXPECT_EQ(shell_word(""), "''");
  write_job_script(path("j.sh"), "/bin/run me", "in put.dat", "a;b", 3, 8, 6, 0.5f, 0.1f, 10.4f, 0.004f, 0, 10, 10, 5,
                   0);
  std::string text = slurp(path("j.sh"));
  EXPECT_NE(text.find("input='in put.dat' \n"), std::string::npos);
  EXPECT_NE(text.find("basename='a;b'\n"), std::string::npos);
  // Quoting at the assignment is not enough: the shell would split "in put.dat" again on
  // expansion, so the variables are quoted here as well.
  EXPECT_NE(text.find("'/bin/run me' \"$input\" \"$basename\" $dim"), std::string::npos);
}

TEST_F(Files, UncreatableScriptIsReported) {
  ::testing::internal::CaptureStdout();
  write_job_script(path("none/j.sh"), "p", "i", "b", 3, 8, 6, 0.5f, 0.1f, 10.4f, 0.004f, 0, 10, 10, 5, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "'" + path("none/j.sh") + "' couldn't be created!\n");
}

// The values hang together: the list radius is 1.5 times the cut-off, and the largest displacement
// is (5.0510793 - 3.3673861) / 2 = 0.8418466. Two particles moving that far towards each other
// just use up the margin between both radii.
TEST(Constants, AreThoseOfTheModel) {
  DerivedConstants c = derive_constants();
  EXPECT_FLOAT_EQ(c.rCut, 3.3673861f);
  EXPECT_FLOAT_EQ(c.rCutSq, 11.339289f);
  EXPECT_FLOAT_EQ(c.rList, 5.0510793f);
  EXPECT_FLOAT_EQ(c.rListSq, 25.513401f);
  EXPECT_FLOAT_EQ(c.maxDisplacement, 0.84184659f);
  EXPECT_EQ(c.listHeight, 773);
  EXPECT_EQ(c.listHeight, kVerletListHeight);
  // Compared exactly, because log steps are truncated and a tiny change here could turn 10000 into
  // 9999.
  EXPECT_EQ(c.scheduleConstant, 0.11512925624847412);
}

// A log step is start * exp(j * constant) with the fraction dropped: for j = 1, 1000 * 10^(1/20) =
// 1122.02 gives 1122. Twenty steps of j multiply by ten, and from start 1, j = 29 gives 10^1.45 =
// 28.18, so 28.
TEST(Schedule, FromOneThousand) {
  DerivedConstants c = derive_constants();
  const long long expected[] = {1122, 1258, 1412, 1584, 1778, 1995, 2238, 2511, 2818,
                                3162, 3548, 3981, 4466, 5011, 5623, 6309, 7079};
  for (int j = 1; j <= 17; ++j) EXPECT_EQ(log_step(1000, j, c.scheduleConstant), expected[j - 1]) << j;
  EXPECT_EQ(log_step(1000, 20, c.scheduleConstant), 10000);
  EXPECT_EQ(log_step(1, 80, c.scheduleConstant), 10000);
  EXPECT_EQ(log_step(1, 29, c.scheduleConstant), 28);
}

TEST_F(Files, DiagnosticPrints) {
  std::vector<float3> v{{1, 2, 3}, {4, 5, 6}};
  ::testing::internal::CaptureStdout();
  print_positions(v.data(), 2);
  print_forces(v.data(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "hPos[0] = 1 , 2 , 3\nhPos[1] = 4 , 5 , 6\nhForce[0] = 1 , 2 , 3\n");

  // Slot by particle again: particle 0 owns entries 0 and 2, so 1 and -1 are printed for it, and
  // particle 1 gets 0 and 7.
  std::vector<int> cnn{1, 0, -1, 7};
  ::testing::internal::CaptureStdout();
  print_neighbor_lists(cnn.data(), 2, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "---------------------\nparticle: 0\nneighbors:\n1\n-1\n"
            "---------------------\nparticle: 1\nneighbors:\n0\n7\n"
            "------------------------\n------------------------\n");

  // Both conversions round down: 5000 / 1024 = 4.88 becomes 4.
  EXPECT_EQ(bytes_to_kb(5000u), 4u);
  EXPECT_EQ(bytes_to_mb(3u << 20), 3u);
}

TEST_F(Files, VerletListPrint) {
  // Particles 0, 1, 2 close together, 3 alone.
  std::vector<float3> host{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {20, 20, 20}};
  float3* pos = nullptr;
  int* lists = nullptr;
  int* count = nullptr;
  float* dmax = nullptr;
  bool* flag = nullptr;
  std::size_t pitch = 0;
  cudaMalloc(&pos, sizeof(float3) * 4);
  // Each particle has a column and each list position a row. The pitch returned here has to go to
  // both the kernel and the printing function, or they would look for the rows in different
  // places.
  cudaMallocPitch(&lists, &pitch, 4 * sizeof(int), kVerletListHeight);
  cudaMalloc(&count, 4 * sizeof(int));
  cudaMalloc(&dmax, 4 * sizeof(float));
  cudaMalloc(&flag, 1);
  cudaMemcpy(pos, host.data(), sizeof(float3) * 4, cudaMemcpyHostToDevice);
  // The kernel reads the positions, so they must be uploaded first; it fills lists and count,
  // which the print below reads.
  CUDA_LAUNCH(gpuGenerateVerletListVar1, 1, kBlockSize, 0, pos, lists, static_cast<unsigned>(pitch), count, dmax,
              25.513401f, 4, 40.0f, flag);
  ::testing::internal::CaptureStdout();
  print_verlet_lists(count, lists, static_cast<unsigned>(pitch), 4);
  // Particles 0, 1 and 2 all have two neighbours; the maximum is reported at index 0, the first of
  // the tied ones.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "i: 0 ; vcount: 2 --> 1 2\n_________________\n"
            "i: 1 ; vcount: 2 --> 0 2\n_________________\n"
            "i: 2 ; vcount: 2 --> 0 1\n_________________\n"
            "i: 3 ; vcount: 0 -->\n_________________\n"
            "max entry: 2 @ index: 0\n");
  // The pointers have different types, so each is cast to void* to form a single list for the
  // loop.
  for (void* p : {static_cast<void*>(pos), static_cast<void*>(lists), static_cast<void*>(count),
                  static_cast<void*>(dmax), static_cast<void*>(flag)})
    cudaFree(p);
}

TEST_F(Files, EnergySums) {
  std::vector<float3> v{{1, 2, 2}, {0, 0, 4}};
  float3* vel = nullptr;
  float* partial = nullptr;
  cudaMalloc(&vel, sizeof(float3) * 2);
  cudaMalloc(&partial, sizeof(float) * 128);
  cudaMemcpy(vel, v.data(), sizeof(float3) * 2, cudaMemcpyHostToDevice);
  // Half the sum of the squared velocities: (1 + 4 + 4 + 16) / 2 = 12.5.
  EXPECT_EQ(kinetic_energy(vel, partial, 2), 12.5f);
  float* epot = nullptr;
  cudaMalloc(&epot, sizeof(float) * 2);
  std::vector<float3> p{{1, 1, 1}, {2, 1, 1}};
  // The velocity buffer is reused for positions from here on, so the kinetic energy has to be
  // computed before.
  cudaMemcpy(vel, p.data(), sizeof(float3) * 2, cudaMemcpyHostToDevice);
  // At distance 1 the Lennard-Jones terms cancel, 4 * 1 * (1 - 1) = 0. The exact zero also shows
  // that this sum is not shifted at the cut-off, unlike total_energy in the driver tests, which
  // would give about 0.0027.
  EXPECT_EQ(lj_cut_potential_energy(1, kBlockSize, epot, vel, 2, 32.0f, 11.339289f, partial), 0.0f);
  cudaFree(vel);
  cudaFree(partial);
  cudaFree(epot);
}

}  // namespace
}  // namespace dynacore
