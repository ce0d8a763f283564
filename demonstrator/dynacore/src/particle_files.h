// The particle file, snapshots and their names.
#pragma once

#include <string>

#include <cuda/runtime.h>

namespace dynacore {

// base + the step in decimal, padded with '0' to 10 characters, + ".dat".
std::string snapshot_name(const std::string& base, long long step);

// The base of backup snapshots: "_bkp_" in front of the file-name part of basename.
std::string backup_base(const std::string& basename);

// Reads N particles (x y z vx vy vz, then num_nn partner indices into hCnn[s * N + i]).
// On failure prints why and returns false.
bool read_particles(std::string file, float3* hPos, float3* hVel, int* hCnn, int* N, int* num_nn);

// Reads x y z vx vy vz of N particles only.
bool read_particle_states(std::string file, float3* hPos, float3* hVel, int* N);

// Writes the snapshot of `step`; prints "File not open!" or the write failure and returns
// false when it could not be written completely.
bool write_snapshot(std::string base, float3* hPos, float3* hVel, int* hCnn, int* N, int* num_nn, long long step);

}  // namespace dynacore
