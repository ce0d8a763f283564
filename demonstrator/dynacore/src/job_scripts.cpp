/*
 * Writes bash scripts that hold a run's parameters as variables and end with a command line
 * passing them to the executable. The example and continue writers only choose the arguments;
 * write_job_script does the output for both. File name, base name and executable pass through
 * shell_word, so that spaces or shell characters in them survive. Failures are reported on
 * standard output alone, as the functions return nothing.
 */
#include "job_scripts.h"

#include <fstream>
#include <iostream>

#include "particle_files.h"

namespace dynacore {

std::string shell_word(const std::string& value) {
  // An empty value starts as not plain, so it becomes '' and still counts as an argument.
  bool plain = !value.empty();
  for (char c : value) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '/' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
    if (!safe) plain = false;
  }
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    // A single quote cannot appear inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

void write_job_script(std::string script, std::string executable, std::string input, std::string basename, int dim,
                      int N, int num_nn, float temperature, float k, float box, float timestep, int Noffset, int Nsim,
                      int Nout, int Nadjust, int gpuDevNo) {
  // Binary mode keeps the line ends as a bare \n, which bash needs.
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cout << "'" << script << "' couldn't be created!\n";
    return;
  }
  std::string input_word = shell_word(input);
  std::string base_word = shell_word(basename);
  // A quoted value also has to stay one word where the last line expands it.
  std::string input_use = input_word == input ? "$input" : "\"$input\"";
  std::string base_use = base_word == basename ? "$basename" : "\"$basename\"";
  out << "#!/bin/bash\n\n";
  out << "# input x-v-data file name\n"
      << "input=" << input_word << " \n\n";
  out << "# output base filename\n"
      << "basename=" << base_word << "\n\n";
  out << "# Dimension of the simulation \n"
      << "dim=" << dim << "\n\n";
  out << "# particle number \n"
      << "N=" << N << "\n\n";
  out << "# maximum number of coupled nearest neighbors\n"
      << "num_nn=" << num_nn << "\n\n";
  out << "# temperature\n"
      << "temperature=" << temperature << "\n\n";
  out << "# spring constant:\n"
      << "k=" << k << "\n\n";
  out << "# edge length of the simulation box\n"
      << "box=" << box << "\n\n";
  out << "# timestep\n"
      << "timestep=" << timestep << "\n\n";
  out << "# offset for simulation steps\n"
      << "Noffset=" << Noffset << "\n\n";
  out << "# simulate till NSim steps are done\n"
      << "Nsim=" << Nsim << "\n\n";
  out << "# output intervall (CONSTRAINT: must be a multiple of 'Nadjust')\n"
      << "Nout=" << Nout << "\n\n";
  out << "# NVT velocity scaling and drift removal intervall\n"
      << "Nadjust=" << Nadjust << "\n\n";
  out << "# number of GPU device to run the job on\n"
      << "gpuDevNo=" << gpuDevNo << "\n\n##################\n\n";
  // The order here must match the positions that the front end's main reads.
  out << shell_word(executable) << " " << input_use << " " << base_use
      << " $dim $N $num_nn $temperature $k $box $timestep $Noffset $Nsim $Nout $Nadjust $gpuDevNo\n";
  // Closing flushes the buffer, so a write that fails late, as on a full disk, is still seen by
  // the check below.
  out.close();
  if (!out) std::cout << "'" << script << "' couldn't be created!\n";
}

void write_example_script(std::string executable) {
  // Nout 1000 is a multiple of Nadjust 100, as the script's own constraint asks, and 10000 steps
  // make ten output blocks.
  write_job_script("example.sh", executable, "N16_T0.5_g2.0_k0.1_init.dat", "N16_T0.5_g2.0_k0.1_", 3, 4096, 6, 0.5f,
                   0.1f, 32.0f, 0.004f, 0, 10000, 1000, 100, 0);
}

void write_continue_script(std::string executable, std::string basename, int dim, int N, int num_nn, float temperature,
                           float k, float box, float timestep, int Noffset, int Nsim, int Nout, int Nadjust,
                           int gpuDevNo) {
  // The snapshot of step Noffset becomes the input while basename stays the same, so the continued
  // run keeps the output naming of the first.
  write_job_script(basename + "_continue.sh", executable, snapshot_name(basename, Noffset), basename, dim, N, num_nn,
                   temperature, k, box, timestep, Noffset, Nsim, Nout, Nadjust, gpuDevNo);
}

}  // namespace dynacore
