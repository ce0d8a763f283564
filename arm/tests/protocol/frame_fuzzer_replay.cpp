// Runs the fuzz target over files or directories of inputs, for compilers
// without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        run_file(entry.path());
        ++count;
      }
    } else {
      run_file(path);
      ++count;
    }
  }
  // Every prefix and every one-byte change of a frame, as a quick sweep.
  std::vector<uint8_t> frame = {0xC3, 0x3C, 0x06, 0x00, 0x2C, 0x01, 0x01, 0x02, 0x03, 0x04, 0xC4, 0xFE};
  for (size_t n = 0; n <= frame.size(); ++n) LLVMFuzzerTestOneInput(frame.data(), n);
  for (size_t i = 0; i < frame.size(); ++i) {
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> changed = frame;
      changed[i] = static_cast<uint8_t>(v);
      LLVMFuzzerTestOneInput(changed.data(), changed.size());
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
