// Runs the Lumora program on small volumes in a scratch directory and checks what it
// prints, its exit status and the files it writes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <itkImageFileReader.h>
#include <itkVTKImageIO.h>

#include "lumora/volume.h"

namespace fs = std::filesystem;

namespace {

// Result of one program run. A status of -1 means that the program did not exit by itself, for
// example because a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `args` in `cwd`; standard output and error go to files.
Outcome runLumora(const fs::path& cwd, const std::vector<std::string>& args) {
  // `cwd` has to be absolute: the child opens these paths after chdir, and a relative one would
  // then be resolved a second time.
  const fs::path outFile = cwd / ".stdout", errFile = cwd / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    // The directory changes before the program starts, so relative paths in `args` and in the
    // settings file are resolved inside the scratch directory. The child leaves through _exit,
    // which skips the exit handlers and stdio buffers inherited from the test process; 126 and 127
    // mark a failed chdir and a failed execv.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // The first entry is the program name, which the usage text prints back. execv wants non-const
    // pointers and a null pointer at the end; the strings belong to `args` and outlive the call.
    std::vector<char*> argv{const_cast<char*>(LUMORA_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LUMORA_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome run;
  // WEXITSTATUS is meaningful only after a normal exit, hence the check.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = slurp(outFile);
  run.err = slurp(errFile);
  // The capture files must go before the caller looks at the directory, or listing() would report
  // them among the results.
  fs::remove(outFile);
  fs::remove(errFile);
  return run;
}

// Origin comes first in the braces, then spacing, although writeVtk prints them in the opposite
// order. The defaults are also what ResultGeometry expects of the map.
struct Geometry {
  std::array<double, 3> origin{0, 0, 0}, spacing{1, 1, 1};
};

// A legacy VTK structured-points file with big-endian binary scalars.
template <typename T>
void writeVtk(const fs::path& path, std::array<int, 3> dims, const std::vector<T>& values, Geometry g = {}) {
  // The number of values is written as given and not checked against `dims`, so the caller must
  // supply x * y * z of them, x running fastest.
  std::ofstream out(path, std::ios::binary);
  out << "# vtk DataFile Version 3.0\ntest volume\nBINARY\nDATASET STRUCTURED_POINTS\n"
      << "DIMENSIONS " << dims[0] << " " << dims[1] << " " << dims[2] << "\n"
      << "SPACING " << g.spacing[0] << " " << g.spacing[1] << " " << g.spacing[2] << "\n"
      << "ORIGIN " << g.origin[0] << " " << g.origin[1] << " " << g.origin[2] << "\n"
      << "POINT_DATA " << values.size() << "\n"
      << "SCALARS values " << (std::is_same_v<T, float> ? "float" : "int") << " 1\n"
      << "LOOKUP_TABLE default\n";
  // Legacy VTK stores binary data big-endian, so each value is byte-swapped on a little-endian
  // host: int 1 goes out as 00 00 00 01. memcpy moves the bits without breaking the aliasing
  // rules. T has to be a four-byte type, and anything but float is declared as int in the header.
  for (T v : values) {
    std::uint32_t word;
    std::memcpy(&word, &v, 4);
    word = __builtin_bswap32(word);
    out.write(reinterpret_cast<const char*>(&word), 4);
  }
  out << "\n";
}

// Reads results with ITK's own VTK reader, not Lumora's, so the files are checked independently of
// the program's reading code. The returned smart pointer keeps the volume alive after the reader
// is gone.
template <typename Volume>
typename Volume::Pointer readVtk(const fs::path& path) {
  auto reader = itk::ImageFileReader<Volume>::New();
  reader->SetImageIO(itk::VTKImageIO::New());
  reader->SetFileName(path.string());
  reader->Update();
  return reader->GetOutput();
}

template <typename Volume>
std::vector<typename Volume::PixelType> voxels(const fs::path& path) {
  // The local pointer holds the volume while its buffer is copied into the returned vector.
  auto volume = readVtk<Volume>(path);
  const auto* begin = volume->GetBufferPointer();
  return {begin, begin + volume->GetBufferedRegion().GetNumberOfPixels()};
}

// Names of the direct entries, files and folders alike, without descending. A set makes the
// comparison independent of directory order.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Gives each test an empty scratch directory and removes it afterwards.
class LumoraProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests apart that run at the same time. An old
    // directory may remain from an interrupted process with the same number, so it is cleared
    // first.
    dir_ = fs::temp_directory_path() / ("lumora-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the settings file. The temporary stream closes at the end of the statement, so the
  // text is on disk before the program runs. The tests put the density path, the seed path and the
  // background label on one line each.
  void settings(const std::string& text) { std::ofstream(dir_ / "settings.txt") << text; }

  // The five-voxel row with seeds 1 and 2 at its ends.
  void rowVolumes() {
    // The densities already span 0 to 1, so normalisation leaves them as they are and the expected
    // map can repeat them.
    writeVtk<float>(dir_ / "d.vtk", {5, 1, 1}, {1.0f, 0.6f, 0.0f, 0.7f, 0.9f});
    writeVtk<int>(dir_ / "s.vtk", {5, 1, 1}, {1, 0, 0, 0, 2});
  }

  fs::path dir_;
};

TEST_F(LumoraProgram, WrongArgumentCountPrintsUsage) {
  // The reported number includes the program name: no argument gives 1, two arguments give 3.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    const Outcome run = runLumora(dir_, args);
    const std::string name = LUMORA_BINARY;
    EXPECT_EQ(run.err, "Missing Parameters \nYou gave " + std::to_string(args.size() + 1) +
                           " parameters\nUsage: " + name + "\ntext file with settings " + name + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(LumoraProgram, UnopenableSettingsFile) {
  const Outcome run = runLumora(dir_, {"missing.txt"});
  EXPECT_EQ(run.err, "Error: file could not be opened\n");
  EXPECT_EQ(run.status, 1);
  // This test writes no settings file and runLumora removes its captures, so the directory must be
  // empty.
  EXPECT_EQ(listing(dir_), std::set<std::string>{});
}

// Each case has to fail with status 1, a message on standard error, nothing on standard output and
// no new file.
TEST_F(LumoraProgram, FailuresBeforeTheRunWriteNothing) {
  struct Case {
    const char* name;
    std::string settings;
    std::string expectedErr;  // a prefix of standard error
  };
  const std::string d = (dir_ / "d.vtk").string(), s = (dir_ / "s.vtk").string();
  const std::string text = (dir_ / "text.vtk").string(), cut = (dir_ / "cut.vtk").string();
  const std::string big = (dir_ / "big.vtk").string(), none = (dir_ / "none.vtk").string();
  rowVolumes();
  std::ofstream(text) << "not a volume\n";
  // Valid headers whose data end early.
  auto truncated = [](const std::string& path, const char* encoding, const char* data) {
    std::ofstream(path) << "# vtk DataFile Version 3.0\nx\n"
                        << encoding
                        << "\nDATASET STRUCTURED_POINTS\nDIMENSIONS 5 1 1\nSPACING 1 1 1\n"
                           "ORIGIN 0 0 0\nPOINT_DATA 5\nSCALARS v float 1\nLOOKUP_TABLE default\n"
                        << data;
  };
  const std::string cutAscii = (dir_ / "cut-ascii.vtk").string();
  // Two bytes where five floats need 20; the text variant has three of its five numbers.
  truncated(cut, "BINARY", "ab");
  truncated(cutAscii, "ASCII", "1 2 3\n");
  // A valid volume in itself, six voxels long against the five of the density.
  writeVtk<int>(big, {6, 1, 1}, {1, 0, 0, 0, 0, 2});
  // An extent far beyond the data (no volume of it is allocated), and three values a voxel.
  const std::string vast = (dir_ / "vast.vtk").string(), triple = (dir_ / "triple.vtk").string();
  // The header announces 10^13 voxels, but only five values follow.
  std::ofstream(vast) << "# vtk DataFile Version 3.0\nx\nASCII\nDATASET STRUCTURED_POINTS\n"
                         "DIMENSIONS 100000 100000 1000\nSPACING 1 1 1\nORIGIN 0 0 0\n"
                         "POINT_DATA 5\nSCALARS v float 1\nLOOKUP_TABLE default\n1 2 3 4 5\n";
  // Fifteen values for five voxels: the amount of data fits the header, so the three components
  // must be the reason for refusal.
  std::ofstream(triple) << "# vtk DataFile Version 3.0\nx\nASCII\nDATASET STRUCTURED_POINTS\n"
                           "DIMENSIONS 5 1 1\nSPACING 1 1 1\nORIGIN 0 0 0\n"
                           "POINT_DATA 5\nSCALARS v int 3\nLOOKUP_TABLE default\n"
                        << "1 0 0 0 0 0 0 0 0 0 0 0 0 0 2\n";
  // Float labels that no int holds.
  const std::string huge = (dir_ / "huge.vtk").string(), nan = (dir_ / "nan.vtk").string();
  // 3e10 lies above the largest int, 2147483647.
  writeVtk<float>(huge, {5, 1, 1}, {1.0f, 0.0f, 3e10f, 0.0f, 2.0f});
  // Two bad labels: a NaN, and the nearest float below the smallest int, since floats of that size
  // are 256 apart (-2147483648 - 256 = -2147483904).
  writeVtk<float>(nan, {5, 1, 1}, {1.0f, 0.0f, std::nanf(""), 0.0f, -2147483904.0f});
  // The messages tell two stages apart. A missing file or one without a VTK header gives "Can not
  // read"; a file that passes this check but fails while its data are read gives "Error: could not
  // read". In the first case the seed path is missing as well, yet only the density is named, so
  // the density is examined first.
  const Case cases[] = {
      {"density not VTK; seed file not examined", text + "\n" + none + "\n0\n", "Can not read " + text + "\n"},
      {"density missing", none + "\n" + s + "\n0\n", "Can not read " + none + "\n"},
      {"seeds not VTK", d + "\n" + text + "\n0\n", "Can not read " + text + "\n"},
      {"density data cut short", cut + "\n" + s + "\n0\n", "Error: could not read " + cut},
      {"seeds data cut short", d + "\n" + cut + "\n0\n", "Error: could not read " + cut},
      {"text data cut short", cutAscii + "\n" + s + "\n0\n", "Error: could not read " + cutAscii},
      {"extent beyond the density data", vast + "\n" + s + "\n0\n", "Error: could not read " + vast},
      {"seeds of three values a voxel", d + "\n" + triple + "\n0\n", "Error: could not read " + triple},
      {"seed labels beyond int", d + "\n" + huge + "\n0\n", "Error: could not read " + huge},
      {"seed labels not numbers", d + "\n" + nan + "\n0\n", "Error: could not read " + nan},
      {"extents differ", d + "\n" + big + "\n0\n", "Error: the density volume " + d + " has 5x1x1"},
      {"no background label", d + "\n" + s + "\n", "Error: no background label"},
      {"background label not a number", d + "\n" + s + "\nbackground\n", "Error: no background label"},
  };
  // Creates settings.txt before the listing is taken; otherwise the file would count as new output
  // in every case.
  settings("");
  const auto before = listing(dir_);
  for (const Case& c : cases) {
    settings(c.settings);
    const Outcome run = runLumora(dir_, {"settings.txt"});
    EXPECT_EQ(run.status, 1) << c.name;
    // Only the beginning is compared, as the wording after the path is left open.
    EXPECT_EQ(run.err.substr(0, c.expectedErr.size()), c.expectedErr) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(listing(dir_), before) << c.name;
  }
}

// Label 0 switches background removal off. The forward sweep raises voxel 1 to 0.6 from the left
// seed, the backward sweep voxel 3 to 0.7 from the right one, so each counts 1. Voxel 2 has
// density 0, separates the two regions and keeps label 0.
TEST_F(LumoraProgram, FiveVoxelRowWithoutBackground) {
  rowVolumes();
  settings((dir_ / "d.vtk").string() + "\n" + (dir_ / "s.vtk").string() + "\n0\n");
  const Outcome run = runLumora(dir_, {"settings.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "iteration    1: \tfwd:          1\tbwd:          1\n"
            "iteration    2: \tfwd:          0\tbwd:          0\n");
  EXPECT_EQ(run.err,
            "writedir will be: " + dir_.string() + "\n\nwriting the results to: " + dir_.string() + "/FCM.vtk\n");
  // The complete set of files: without a background label there are no filterseed or per-seed
  // volumes.
  EXPECT_EQ(listing(dir_),
            (std::set<std::string>{"d.vtk", "s.vtk", "settings.txt", "truncinfo.txt", "FCM.vtk", "FCMlabels.vtk"}));
  EXPECT_EQ(voxels<FloatVolume>(dir_ / "FCM.vtk"), (std::vector<float>{1.0f, 0.6f, 0.0f, 0.7f, 0.9f}));
  EXPECT_EQ(voxels<LabelVolume>(dir_ / "FCMlabels.vtk"), (std::vector<int>{1, 1, 0, 2, 2}));
  const std::string report = slurp(dir_ / "truncinfo.txt");
  // The report is a single line ending in a newline.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);
  EXPECT_EQ(report.rfind("mean =", 0), 0u) << report;
}

TEST_F(LumoraProgram, BackgroundAndPerSeedExtracts) {
  // Seeds 1 and 4 with background 2 (one voxel each), the rest unlabelled.
  writeVtk<float>(dir_ / "d.vtk", {4, 2, 1}, {0.0f, 0.2f, 0.4f, 0.6f, 1.0f, 0.8f, 0.5f, 0.3f});
  // In index order, voxel 0 is the background seed, voxel 4 is seed 1 and voxel 7 is seed 4. No
  // voxel has label 3.
  writeVtk<int>(dir_ / "s.vtk", {4, 2, 1}, {2, 0, 0, 0, 1, 0, 0, 4});
  settings((dir_ / "d.vtk").string() + "\n" + (dir_ / "s.vtk").string() + "\n2\n");
  const Outcome run = runLumora(dir_, {"settings.txt"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string w = dir_.string();
  // Skips the lines printed before the background step and compares everything from there on.
  const std::string tail = run.err.substr(run.err.find("removing background"));
  // The loop over the seeds runs up to the highest label and leaves out the background label 2.
  // Label 3 is included although it has no voxel, and each seed gets its density file before its
  // map file.
  EXPECT_EQ(tail, "removing background\nwriting the results to: " + w +
                      "/FCM.vtk\n"
                      "writing results for each seed\n"
                      "\tseed 1: " +
                      w + "/filterseed1.vtk\n\tseed 1: " + w +
                      "/FCMseed1.vtk\n"
                      "\tseed 3: " +
                      w + "/filterseed3.vtk\n\tseed 3: " + w +
                      "/FCMseed3.vtk\n"
                      "\tseed 4: " +
                      w + "/filterseed4.vtk\n\tseed 4: " + w + "/FCMseed4.vtk\n");
  EXPECT_FALSE(fs::exists(dir_ / "filterseed2.vtk"));

  const auto labels = voxels<LabelVolume>(dir_ / "FCMlabels.vtk");
  const auto map = voxels<FloatVolume>(dir_ / "FCM.vtk");
  const auto withoutBackground = voxels<FloatVolume>(dir_ / "filterseeds.vtk");
  const auto density1 = voxels<FloatVolume>(dir_ / "filterseed1.vtk");
  const auto map4 = voxels<FloatVolume>(dir_ / "FCMseed4.vtk");
  const std::vector<float> density{0.0f, 0.2f, 0.4f, 0.6f, 1.0f, 0.8f, 0.5f, 0.3f};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Where the background won, the written map must be zero; the label volume still shows label 2
    // there.
    EXPECT_EQ(map[i] == 0.0f || labels[i] != 2, true) << i;
    // filterseeds.vtk is the density with only the background region cleared, so unlabelled voxels
    // keep their values.
    EXPECT_EQ(withoutBackground[i], labels[i] == 2 ? 0.0f : density[i]) << i;
    // The extract of one seed is the opposite: everything outside its own region is zero.
    EXPECT_EQ(density1[i], labels[i] == 1 ? density[i] : 0.0f) << i;
    EXPECT_EQ(map4[i], labels[i] == 4 ? map[i] : 0.0f) << i;
  }
  // An unused label still produces files of full size, filled with zeros.
  EXPECT_EQ(voxels<FloatVolume>(dir_ / "filterseed3.vtk"), std::vector<float>(8, 0.0f));
  EXPECT_EQ(voxels<FloatVolume>(dir_ / "FCMseed3.vtk"), std::vector<float>(8, 0.0f));
}

TEST_F(LumoraProgram, DensityIsNormalisedAndReported) {
  // The range 10 to 20 is mapped to 0 to 1: 20 gives 1, 15 gives (15 - 10) / 10 = 0.5 and 10 gives
  // 0. The seed sits on the maximum and the values fall away from it, so the map equals the
  // normalised density.
  writeVtk<float>(dir_ / "d.vtk", {3, 1, 1}, {20.0f, 15.0f, 10.0f});
  writeVtk<int>(dir_ / "s.vtk", {3, 1, 1}, {1, 0, 0});
  settings((dir_ / "d.vtk").string() + "\n" + (dir_ / "s.vtk").string() + "\n0\n");
  ASSERT_EQ(runLumora(dir_, {"settings.txt"}).status, 0);
  EXPECT_EQ(voxels<FloatVolume>(dir_ / "FCM.vtk"), (std::vector<float>{1.0f, 0.5f, 0.0f}));
  // mean 0.5, population sigma 0.40825 (or the sample one, 0.5): five significant digits.
  const std::string report = slurp(dir_ / "truncinfo.txt");
  // Seventeen characters end just after "0.", before the digit in which the two deviations differ.
  EXPECT_EQ(report.substr(0, 17), "mean =0.5 std =0.") << report;
}

TEST_F(LumoraProgram, ResultGeometry) {
  // Density and seeds get different origins and spacings, so the result shows which one each
  // output follows. The map falls back to origin 0 and spacing 1, while the label volume keeps the
  // geometry of the seed file.
  writeVtk<float>(dir_ / "d.vtk", {2, 1, 2}, {0.0f, 1.0f, 0.5f, 0.25f}, {{5, 6, 7}, {2, 2, 2}});
  writeVtk<int>(dir_ / "s.vtk", {2, 1, 2}, {0, 1, 0, 0}, {{1, 2, 3}, {0.5, 0.5, 0.5}});
  settings((dir_ / "d.vtk").string() + "\n" + (dir_ / "s.vtk").string() + "\n0\n");
  ASSERT_EQ(runLumora(dir_, {"settings.txt"}).status, 0);
  auto map = readVtk<FloatVolume>(dir_ / "FCM.vtk");
  auto labels = readVtk<LabelVolume>(dir_ / "FCMlabels.vtk");
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(map->GetOrigin()[a], 0.0);
    EXPECT_EQ(map->GetSpacing()[a], 1.0);
    // The seed origin is (1, 2, 3), which is a + 1 for axis a.
    EXPECT_EQ(labels->GetOrigin()[a], a + 1.0);
    EXPECT_EQ(labels->GetSpacing()[a], 0.5);
  }
}

// Where the results go, for density paths relative to the program's directory.
TEST_F(LumoraProgram, OutputDirectoryRule) {
  struct Case {
    std::string folder;       // created below the scratch directory
    std::string densityPath;  // as the settings file gives it
    std::string directory;    // as reported
  };
  const Case cases[] = {
      {"sub", "sub/d.vtk", "sub"},
      {"sub", "sub\\d.vtk", "sub"},    // a file named "sub\d.vtk"; results in "sub/"
      {"a\\b", "a\\b/d.vtk", "a\\b"},  // cut at the last "/" wherever "\" stand
      {".", "d.vtk", "."},
  };
  for (const Case& c : cases) {
    // Every case starts from nothing, so results of an earlier one cannot satisfy the checks.
    // Creating the folder also brings back the scratch directory itself, and "." adds nothing to
    // it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / c.folder);
    // On a POSIX file system the backslash is an ordinary character, so "sub\d.vtk" becomes a file
    // beside the folder "sub", not inside it.
    writeVtk<float>(dir_ / c.densityPath, {2, 1, 1}, {1.0f, 0.0f});
    writeVtk<int>(dir_ / "s.vtk", {2, 1, 1}, {1, 0});
    // The lines end in CR LF. A carriage return left on a path would name a file that does not
    // exist, so the run also shows that it is stripped.
    settings(c.densityPath + "\r\ns.vtk\r\n0\r\n");
    const Outcome run = runLumora(dir_, {"settings.txt"});
    ASSERT_EQ(run.status, 0) << c.densityPath << ": " << run.err;
    // The directory is reported as a relative path, just as the settings give it. The later checks
    // prefix the scratch directory, which is where the program runs.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "writedir will be: " + c.directory);
    EXPECT_TRUE(fs::exists(dir_ / c.directory / "FCM.vtk")) << c.densityPath;
    EXPECT_TRUE(fs::exists(dir_ / c.directory / "FCMlabels.vtk")) << c.densityPath;
    EXPECT_TRUE(fs::exists(dir_ / c.directory / "truncinfo.txt")) << c.densityPath;
  }
}

// A folder of the same name blocks the write even for a user whom file permissions would not stop.
// The inputs are valid, so the failure arises only when the map is saved, and the program must
// still return 1 and name the file.
TEST_F(LumoraProgram, UnwritableResultFails) {
  rowVolumes();
  fs::create_directories(dir_ / "FCM.vtk");  // a folder where the map should go
  settings((dir_ / "d.vtk").string() + "\n" + (dir_ / "s.vtk").string() + "\n0\n");
  const Outcome run = runLumora(dir_, {"settings.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Error: could not write " + (dir_ / "FCM.vtk").string()), std::string::npos) << run.err;
}

}  // namespace
