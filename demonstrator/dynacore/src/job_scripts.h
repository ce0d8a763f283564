// Bash job scripts whose last line runs the command-line front end with a run's arguments.
#pragma once

#include <string>

namespace dynacore {

// Writes the job script `script`; prints "'<script>' couldn't be created!" when it cannot.
void write_job_script(std::string script, std::string executable, std::string input, std::string basename, int dim,
                      int N, int num_nn, float temperature, float k, float box, float timestep, int Noffset, int Nsim,
                      int Nout, int Nadjust, int gpuDevNo);

// "example.sh": the example system of 4096 particles on a 16^3 lattice.
void write_example_script(std::string executable);

// basename + "_continue.sh": continues from the snapshot of basename at step Noffset.
void write_continue_script(std::string executable, std::string basename, int dim, int N, int num_nn, float temperature,
                           float k, float box, float timestep, int Noffset, int Nsim, int Nout, int Nadjust,
                           int gpuDevNo);

// value as one shell word: unchanged when the shell would read it as it is, else quoted.
std::string shell_word(const std::string& value);

}  // namespace dynacore
