// The command-line front end over libdynacore.so, and a job script that calls it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "job_scripts.h"
#include "run_fixture.h"

namespace dynacore {
namespace {

// Runs a shell command, returns its exit status and standard output.
int shell(const std::string& command, std::string& out) {
  out.clear();
  std::FILE* pipe = popen(command.c_str(), "r");
  // Exit statuses lie between 0 and 255, so -1 cannot be confused with a result of the program.
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // pclose waits for the child and returns a wait status, not the exit code, so it is decoded
  // below. A shell ended by a signal has no exit code and gives -1.
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FrontEnd : public testing::RunTest {};

TEST_F(FrontEnd, ExitStatusIsTheResult) {
  std::string out;
  EXPECT_EQ(shell(std::string(DYNACORE_RUN) + " in.dat run_ 3 8 6 0.5 0.1 10.4 0.004 0 10 10 5 3", out), 1);
  EXPECT_EQ(out, "Device ID '3' not present!\n");
  // popen captures standard output only, so the redirection keeps error text out of the test log.
  EXPECT_EQ(shell(std::string(DYNACORE_RUN) + " too few 2>/dev/null", out), 1);
  EXPECT_EQ(shell(std::string(DYNACORE_RUN) + " in.dat run_ three 8 6 0.5 0.1 10.4 0.004 0 10 10 5 0 2>/dev/null", out),
            1);
}

TEST_F(FrontEnd, JobScriptRunsASimulation) {
  // The space in the file name makes this run fail unless the script quotes its arguments.
  testing::write_particles(path("in put.dat"), testing::lattice(2, 5.2f, 2));
  write_job_script(path("job.sh"), DYNACORE_RUN, path("in put.dat"), path("run_"), 3, 8, 6, 0.5f, 0.1f, 10.4f, 0.004f,
                   0, 10, 10, 5, 0);
  std::string out;
  // The assignment in front of bash applies to this one command, not to later tests.
  ASSERT_EQ(shell("CUDAHOST_THREADS=2 bash " + path("job.sh"), out), 0) << out;
  std::set<std::string> files = testing::files_in(dir_);
  EXPECT_TRUE(files.count("run_0000000000.dat"));
  EXPECT_TRUE(files.count("run_0000000010.dat"));
  EXPECT_TRUE(files.count("_bkp_run_0000000010.dat"));
  EXPECT_NE(out.find("elapsed time: "), std::string::npos);
}

}  // namespace
}  // namespace dynacore
