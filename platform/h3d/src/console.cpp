/*
 * Writes leveled messages line by line to a chosen output stream. Calling the console with a level
 * returns an ordinary std::ostream whose buffer gathers characters until a newline, then drops the
 * line or writes it with optional time and level prefixes. The level, the settings and the
 * unfinished line live in one shared buffer object.
 */
#include <chrono>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "H3D/Console.h"

namespace H3DUtil {

// Collects one line at a time and writes it, with its prefixes, when it ends.
struct ConsoleStream::Impl : public std::streambuf {
  bool show_time = false;
  bool show_level = false;
  int output_level = 3;
  int level = 3;
  std::ostream* out = &std::cerr;
  std::string line;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void emit() {
    // With the starting values a Console(1) line is dropped, since 1 is below 3; the text is
    // cleared below either way, so it can't leak into the next line.
    if (level >= output_level) {
      std::string prefix;
      if (show_time) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char buf[48];
        std::snprintf(buf, sizeof buf, "[%.3f] ", t);
        prefix += buf;
      }
      if (show_level) prefix += "[L" + std::to_string(level) + "] ";
      *out << prefix << line << '\n';
      out->flush();
    }
    line.clear();
  }

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    if (c == '\n') emit();
    else line += c;
    return ch;
  }
  // Sends block writes through overflow() too, so a newline inside a string ends a line just as
  // std::endl does.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }
};

ConsoleStream::ConsoleStream()
    : impl_(std::make_unique<Impl>()), stream_(std::make_unique<std::ostream>(impl_.get())) {}
ConsoleStream::~ConsoleStream() {
  // Text still waiting for its newline is written now, so the output stream must still exist.
  if (!impl_->line.empty()) impl_->emit();
}

// For example, "a" sent at level 3 and then "b" with a newline at level 1 come out as one line,
// "ab", at level 3.
std::ostream& ConsoleStream::operator()(int level) {
  // A message left without its line end still belongs to the level it began with.
  if (impl_->line.empty()) impl_->level = level;
  return *stream_;
}

void ConsoleStream::setShowTime(bool show) { impl_->show_time = show; }
void ConsoleStream::setShowLevel(bool show) { impl_->show_level = show; }
void ConsoleStream::setOutputLevel(int level) { impl_->output_level = level; }
void ConsoleStream::setOutputStream(std::ostream& os) { impl_->out = &os; }
bool ConsoleStream::showTime() const { return impl_->show_time; }
bool ConsoleStream::showLevel() const { return impl_->show_level; }
int ConsoleStream::outputLevel() const { return impl_->output_level; }
std::ostream& ConsoleStream::outputStream() const { return *impl_->out; }

ConsoleStream Console;

}  // namespace H3DUtil
