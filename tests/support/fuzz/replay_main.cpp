// Driver of a fuzz target for compilers without libFuzzer: runs every file of the corpus
// directories (or files) named on the command line, every prefix of each, and every
// one-byte change of the short ones. Exits 0 when nothing crashed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

constexpr std::size_t kMaxPrefixes = 4096;
constexpr std::size_t kMaxChangedLength = 16;

// Each run gets a heap block of exactly its size (never a null pointer), as under libFuzzer.
void run(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  const std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[size]);
  if (size > 0) std::memcpy(input.get(), bytes.data(), size);
  LLVMFuzzerTestOneInput(input.get(), size);
}

int replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int runs = 0;
  for (std::size_t n = 0; n <= bytes.size() && n <= kMaxPrefixes; ++n, ++runs) run(bytes, n);
  if (bytes.size() > kMaxPrefixes) {
    run(bytes, bytes.size());
    ++runs;
  }
  if (bytes.size() <= kMaxChangedLength) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      for (int v = 0; v < 256; ++v, ++runs) {
        std::vector<std::uint8_t> changed = bytes;
        changed[i] = static_cast<std::uint8_t>(v);
        run(changed, changed.size());
      }
    }
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int files = 0;
  long runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        runs += replay(entry.path());
        ++files;
      }
    } else {
      runs += replay(path);
      ++files;
    }
  }
  std::fprintf(stderr, "replayed %d inputs in %ld runs\n", files, runs);
  return files > 0 ? 0 : 1;
}
