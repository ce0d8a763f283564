// The library's one piece of state: the text of the last error.
#pragma once

#include <cstddef>

namespace odonta {

constexpr std::size_t kLastErrorSize = 512;
constexpr const char* kUnableToConnect = "unable to connect";
constexpr const char* kFileHandling = "file handling";

// Replaces the last-error text (cut to 511 characters).
void SetLastErrorText(const char* text);
// Copies the last-error text with its NUL into out (kLastErrorSize bytes).
void CopyLastErrorText(char* out);

}  // namespace odonta
