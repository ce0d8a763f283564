// dynacore: a molecular-dynamics run of a Lennard-Jones fluid with harmonic bonds.
#pragma once

#include <string>

// Runs the simulation of the particle file `input` (N particles of x y z vx vy vz and
// num_nn bond partners each) in a periodic cube of edge `box`, from step Noffset + 1 up to
// Nsim in blocks of Nout steps, with the thermostat (target `temperature`, `dim` degrees
// of freedom per particle) and drift removal every Nadjust steps, on CUDA device gpuDevNo.
// Writes the snapshots basename<step>.dat at log-spaced steps and a backup snapshot with
// the prefix "_bkp_" at the end of every block; reports go to standard output.
// Returns 0 when the run completed, 1 when it was refused or stopped. A failed device call
// prints its error and ends the process with status 1.
__attribute__((visibility("default"))) int run_simulation(std::string input, std::string basename, int dim, int N,
                                                          int num_nn, float temperature, float k, float box,
                                                          float timestep, int Noffset, int Nsim, int Nout, int Nadjust,
                                                          int gpuDevNo);
