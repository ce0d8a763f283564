/*
 * Converts between particle arrays and a plain text format. A file is loaded whole, cut at
 * whitespace into tokens and parsed token by token, so line breaks carry no meaning. The per-token
 * result travels up as an Outcome, which line_read turns into a printed message and a bool.
 * Reading stops at the first bad particle and leaves the entries stored before it in the caller's
 * arrays. Writing uses the same value order and the same slot-major partner indexing, so a
 * snapshot can serve as input.
 */
#include "particle_files.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

namespace dynacore {
namespace {

// Whitespace-separated tokens of a whole file.
class Tokens {
 public:
  explicit Tokens(std::string text) : text_(std::move(text)) {}

  // False at the end of the input.
  bool next(std::string& token) {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    if (position_ == text_.size()) return false;
    std::size_t start = position_;
    while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    token.assign(text_, start, position_ - start);
    return true;
  }
  // Skips whitespace but takes no token, so a following next() returns the same token as without
  // this call.
  bool at_end() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    return position_ == text_.size();
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
};

// The whole token must be a number: strtof has to consume at least one character and stop at the
// terminator. The finite check rejects "nan" and also "1e99", which strtof turns into infinity.
// value is overwritten even when false is returned.
bool parse_float(const std::string& token, float& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtof(token.c_str(), &end);
  return end != token.c_str() && *end == '\0' && std::isfinite(value);
}

// Parses through long and then checks the int range. ERANGE matters where long is no wider than
// int, because strtol then clamps to a limit that would pass the comparison. "0.5" fails because
// parsing stops at the dot. value is untouched on failure.
bool parse_int(const std::string& token, int& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(v);
  return true;
}

bool load(const std::string& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

enum class Outcome { kRead, kEnded, kMalformed };

// Collects all six numbers locally first, so pos and vel change only when the whole state was
// read.
Outcome read_state(Tokens& tokens, float3& pos, float3& vel) {
  float values[6];
  std::string token;
  for (float& v : values) {
    if (!tokens.next(token)) return Outcome::kEnded;
    if (!parse_float(token, v)) return Outcome::kMalformed;
  }
  pos = make_float3(values[0], values[1], values[2]);
  vel = make_float3(values[3], values[4], values[5]);
  return Outcome::kRead;
}

void report_end(int n) { std::cout << "Not enough input data is provieded for " << n << "particles!\n"; }
void report_malformed(const std::string& file) { std::cout << file << " could not be read!\n"; }

// Reports a particle line that ended early or did not parse; true when it was read.
bool line_read(Outcome outcome, int n, const std::string& file) {
  if (outcome == Outcome::kEnded) {
    report_end(n);
    return false;
  }
  if (outcome == Outcome::kMalformed) {
    report_malformed(file);
    return false;
  }
  return true;
}

}  // namespace

std::string snapshot_name(const std::string& base, long long step) {
  // The width of 10 is a minimum: 1000 gives "0000001000", while an 11-digit step keeps all its
  // digits. 32 characters hold any long long with sign and terminator.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%010lld", step);
  return base + digits + ".dat";
}

std::string backup_base(const std::string& basename) {
  // "out/N16_" splits after the slash and becomes "out/_bkp_N16_", which keeps backups in the
  // snapshots' directory.
  std::size_t slash = basename.find_last_of('/');
  if (slash == std::string::npos) return "_bkp_" + basename;
  return basename.substr(0, slash + 1) + "_bkp_" + basename.substr(slash + 1);
}

bool read_particles(std::string file, float3* hPos, float3* hVel, int* hCnn, int* N, int* num_nn) {
  std::string text;
  if (!load(file, text)) {
    std::cout << file << " could not be read!\n";
    return false;
  }
  const int n = *N;
  const int slots = *num_nn;
  // With no particles wanted the content is not parsed, but the file must still have been
  // readable.
  if (n < 1) return true;
  Tokens tokens(std::move(text));
  std::string token;
  for (int i = 0; i < n; ++i) {
    Outcome outcome = tokens.at_end() ? Outcome::kEnded : read_state(tokens, hPos[i], hVel[i]);
    // Ends at the first outcome other than kRead. -1 is accepted along with the indices 0 to n -
    // 1. With n = 2, slot 1 of particle 0 is stored at index 1 * 2 + 0 = 2.
    for (int s = 0; outcome == Outcome::kRead && s < slots; ++s) {
      int partner = 0;
      if (!tokens.next(token)) outcome = Outcome::kEnded;
      else if (!parse_int(token, partner) || partner < -1 || partner >= n) outcome = Outcome::kMalformed;
      else hCnn[static_cast<std::size_t>(s) * n + i] = partner;
    }
    if (!line_read(outcome, n, file)) return false;
  }
  return true;
}

// Expects six numbers per particle with nothing between them; partner columns would be taken for
// the next particle's state. Unlike read_particles it prints nothing when the file cannot be
// loaded.
bool read_particle_states(std::string file, float3* hPos, float3* hVel, int* N) {
  std::string text;
  if (!load(file, text)) return false;
  const int n = *N;
  Tokens tokens(std::move(text));
  for (int i = 0; i < n; ++i) {
    Outcome outcome = tokens.at_end() ? Outcome::kEnded : read_state(tokens, hPos[i], hVel[i]);
    if (!line_read(outcome, n, file)) return false;
  }
  return true;
}

bool write_snapshot(std::string base, float3* hPos, float3* hVel, int* hCnn, int* N, int* num_nn, long long step) {
  std::string name = snapshot_name(base, step);
  std::FILE* out = std::fopen(name.c_str(), "w");
  if (out == nullptr) {
    std::cout << "File not open!\n";
    return false;
  }
  const int n = *N;
  const int slots = *num_nn;
  for (int i = 0; i < n; ++i) {
    // %e writes seven significant digits, so a float read back may differ slightly from the one in
    // memory.
    std::fprintf(out, "%e %e %e %e %e %e ", hPos[i].x, hPos[i].y, hPos[i].z, hVel[i].x, hVel[i].y, hVel[i].z);
    for (int s = 0; s < slots; ++s) std::fprintf(out, "%d ", hCnn[static_cast<std::size_t>(s) * n + i]);
    std::fputc('\n', out);
  }
  bool failed = std::ferror(out) != 0;
  // fclose flushes the remaining buffer, so a write error may show up only here. ferror has to be
  // asked before, since the stream is gone afterwards.
  if (std::fclose(out) != 0) failed = true;
  if (failed) {
    std::cout << "Snapshot " << name << " could not be written!\n";
    return false;
  }
  return true;
}

}  // namespace dynacore
