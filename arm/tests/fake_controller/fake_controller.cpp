/*
 * Plays the controller's side of the UDP link for tests. One background thread takes in the
 * library's datagrams, decodes and logs them, and sends a frame each period once a first datagram
 * has shown where to send. Test threads steer it through setters and watch it through the waiting
 * and reading methods. Both sides share their state under one mutex, and a condition variable
 * signals each datagram received and each frame sent. What a frame holds is decided when it is
 * sent, from periodic, one-off and requested variables.
 */
#include "fake_controller.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace fake {
namespace {

// Bounds the memory of a long run. Once the log is full, new frames are dropped and the oldest
// stay.
constexpr size_t kLogLimit = 200000;

int open_socket(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake controller: socket failed");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, so that several controllers can run side by side.
  local.sin_port = 0;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    throw std::runtime_error("fake controller: bind to " + address + " failed");
  }
  return fd;
}

}  // namespace

FakeController::FakeController() : FakeController(Options{}) {}

FakeController::FakeController(Options options) : options_(std::move(options)) {
  socket_ = open_socket(options_.address);
  // Another loopback address, for frames the library must refuse.
  foreign_socket_ = open_socket(options_.address == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2");
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // The system chose the port in bind, so it has to be asked for before connection_string can name
  // it.
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);

  // These starting values answer reads before a test has set anything. They also win over whatever
  // the library sends for the same variables.
  set_ints(38, {options_.version_major, options_.version_minor});
  set_ints(52, {options_.objects});
  set_floats(56, {2.0f, 6.2831853f});
  std::vector<float> poses;
  // Seven floats per object, with the quaternion's scalar part at 1, matching the per-object size
  // of variable 14.
  for (int i = 0; i < options_.objects; ++i) poses.insert(poses.end(), {0, 0, 0, 0, 0, 0, 1});
  set_floats(14, poses);
  set_ints(22, {0});
  set_ints(54, {0});
  // Started last, because the thread uses the sockets, options and values prepared above.
  thread_ = std::thread([this] { run(); });
}

FakeController::~FakeController() {
  stop_ = true;
  // The thread sees the flag after at most about 20 ms of waiting. It must have ended before the
  // sockets are closed, since it polls and sends on them.
  if (thread_.joinable()) thread_.join();
  close(socket_);
  close(foreign_socket_);
}

// A local port of its own for every open, so that tests running side by side do not
// use up the library's small default search range.
std::string FakeController::connection_string() const {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof(local);
  uint16_t free_port = 0;
  if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    free_port = ntohs(local.sin_port);
  // Closing the probe frees the port for the library to bind. If the probe failed, the port in the
  // string stays 0.
  if (probe >= 0) close(probe);
  return "udpxdr://" + options_.address + ":" + std::to_string(free_port) + "#" + std::to_string(port_);
}

void FakeController::set_value(int variable, std::vector<uint32_t> units) {
  std::lock_guard lock(mutex_);
  // A value set here is what later frames carry, ahead of any echo of the library's own record.
  state_[variable] = std::move(units);
}

void FakeController::set_floats(int variable, const std::vector<float>& values) {
  std::vector<uint32_t> units;
  for (float v : values) units.push_back(float_bits(v));
  set_value(variable, std::move(units));
}

void FakeController::set_ints(int variable, const std::vector<int32_t>& values) {
  std::vector<uint32_t> units;
  for (int32_t v : values) units.push_back(int_bits(v));
  set_value(variable, std::move(units));
}

void FakeController::set_periodic(std::set<int> variables) {
  std::lock_guard lock(mutex_);
  // Replaces the former set; variables not named again drop out of the regular frames.
  periodic_ = std::move(variables);
}

void FakeController::send_once(int variable) {
  std::lock_guard lock(mutex_);
  // Goes out with the next frame that is really sent. Being a set, it holds a variable once even
  // when asked for twice before that frame.
  once_.insert(variable);
}

void FakeController::set_period(std::chrono::nanoseconds period) {
  std::lock_guard lock(mutex_);
  options_.period = period;
}

void FakeController::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  // Silence stops sending alone: datagrams are still received, checked and logged. The pause flag
  // is separate, and either one is enough to hold frames back.
  silent_ = silent;
}

void FakeController::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void FakeController::resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
}

void FakeController::set_reply_delay(int frames) {
  std::lock_guard lock(mutex_);
  // The delay counts frames sent, not time, and applies to read requests that arrive from now on.
  reply_delay_ = frames;
}

void FakeController::set_duplicate_replies(bool duplicate) {
  std::lock_guard lock(mutex_);
  duplicate_ = duplicate;
}

void FakeController::set_ignore_read_requests(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_reads_ = ignore;
}

void FakeController::send_from_foreign_address(int frames) {
  std::lock_guard lock(mutex_);
  foreign_frames_ = frames;
}

void FakeController::inject(Malformation malformation) {
  std::lock_guard lock(mutex_);
  // Faults queue up and are used one per frame, in the order they were injected.
  malformations_.push_back(malformation);
}

std::optional<Record> FakeController::wait_for(int variable, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns at once if the variable has arrived since the last clear_log. To see a repeat of it,
  // use wait_for_count.
  changed_.wait_for(lock, timeout, [&] { return received_.count(variable) != 0; });
  auto it = received_.find(variable);
  if (it == received_.end()) return std::nullopt;
  return it->second;
}

bool FakeController::wait_for_count(int variable, int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = received_count_.find(variable);
    return it != received_count_.end() && it->second >= count;
  });
}

bool FakeController::wait_for_frames_sent(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts from construction; clear_log does not reset it, so compare with an earlier
  // frames_sent() where needed.
  return changed_.wait_for(lock, timeout, [&] { return frames_sent_ >= count; });
}

bool FakeController::wait_for_frames_received(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_received_ >= count; });
}

std::optional<Record> FakeController::last_record(int variable) const {
  std::lock_guard lock(mutex_);
  auto it = received_.find(variable);
  if (it == received_.end()) return std::nullopt;
  return it->second;
}

int FakeController::count_of(int variable) const {
  std::lock_guard lock(mutex_);
  auto it = received_count_.find(variable);
  return it == received_count_.end() ? 0 : it->second;
}

int FakeController::frames_received() const {
  std::lock_guard lock(mutex_);
  return frames_received_;
}

int FakeController::frames_sent() const {
  std::lock_guard lock(mutex_);
  return frames_sent_;
}

std::vector<std::string> FakeController::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::vector<LoggedFrame> FakeController::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeController::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  // Violations, frame counters and the library's address are kept. Variables without a value of
  // their own lose their echo, and read back as zeros until the library sends them again.
  received_.clear();
  received_count_.clear();
}

void FakeController::add_log(bool from_library, const std::vector<Record>& records) {
  // The caller must hold the mutex; both callers, receive_all and send_frame, do.
  if (log_.size() < kLogLimit) log_.push_back(LoggedFrame{std::chrono::steady_clock::now(), from_library, records});
}

void FakeController::run() {
  auto next_send = std::chrono::steady_clock::now();
  while (!stop_) {
    std::chrono::nanoseconds period;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock on each turn, so set_period takes effect from the next scheduling;
      // the frame already due keeps its time.
      period = options_.period;
    }
    const auto now = std::chrono::steady_clock::now();
    // Sleep until the next frame is due (at most 20 ms).
    const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(next_send - now),
                                 std::chrono::nanoseconds(0), std::chrono::nanoseconds(20000000));
    // The wait is clamped to 20 ms, so it fits in the nanosecond field and the seconds can stay 0.
    const timespec timeout{0, static_cast<long>(wait.count())};
    pollfd waiting{socket_, POLLIN, 0};
    // A datagram ends the wait early, so it is handled at once and does not wait for the next
    // frame.
    if (ppoll(&waiting, 1, &timeout, nullptr) > 0) receive_all();
    if (std::chrono::steady_clock::now() >= next_send) {
      send_frame();
      next_send += period;
      // After a pause or a slow moment, do not send a burst to catch up.
      if (next_send < std::chrono::steady_clock::now()) next_send = std::chrono::steady_clock::now() + period;
    }
  }
}

void FakeController::receive_all() {
  for (;;) {
    // Larger than a frame at the 1516-byte payload limit, so a somewhat oversized datagram arrives
    // whole and can be reported.
    std::vector<uint8_t> buffer(4096);
    sockaddr_in source{};
    socklen_t length = sizeof(source);
    const ssize_t size =
        recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &length);
    // With MSG_DONTWAIT an empty queue returns an error, which ends the loop once all waiting
    // datagrams are taken.
    if (size < 0) return;
    buffer.resize(static_cast<size_t>(size));
    std::lock_guard lock(mutex_);
    // The first sender becomes the destination of all later frames and is not replaced, even if
    // another port writes afterwards.
    if (!library_known_) {
      library_known_ = true;
      library_ = source;
    }
    ++frames_received_;
    const std::vector<Record> records = check_and_decode(buffer, options_.objects, violations_);
    add_log(true, records);
    for (const Record& r : records) {
      if (r.variable == 1 && !r.units.empty()) {
        have_stamp_ = true;
        // The first unit of variable 1 is kept and sent back in each frame until a newer one
        // arrives.
        stamp_ = r.units[0];
      }
      if (r.variable == 20 && !r.units.empty() && !ignore_reads_) {
        // Only the low 16 bits count, read as signed. A number outside 1..80 is still queued here
        // and dropped in send_frame.
        const int wanted = static_cast<int16_t>(r.units[0]);
        // With 10 frames sent and a delay of 2, the reply is due at 12: two more frames go out
        // first. A duplicate follows one frame after that.
        replies_.push_back(Reply{wanted, frames_sent_ + reply_delay_});
        if (duplicate_) replies_.push_back(Reply{wanted, frames_sent_ + reply_delay_ + 1});
      }
      // Keeps the newest record of each variable, which serves both the tests' waits and the echo
      // in value_for_reply.
      received_[r.variable] = r;
      ++received_count_[r.variable];
    }
    changed_.notify_all();
  }
}

std::vector<uint32_t> FakeController::value_for_reply(int variable) const {
  // The caller holds the mutex. A value set by the test comes first, then the library's last
  // record, then zeros of the right size. A test that needs a measured value rather than an echo
  // must therefore set it.
  auto own = state_.find(variable);
  if (own != state_.end()) return own->second;
  auto seen = received_.find(variable);
  if (seen != received_.end()) return seen->second.units;
  const int units = units_of(variable, options_.objects);
  return std::vector<uint32_t>(static_cast<size_t>(units < 0 ? 0 : units), 0u);
}

void FakeController::send_frame() {
  std::vector<uint8_t> datagram;
  bool foreign = false;
  {
    std::lock_guard lock(mutex_);
    // Returning before anything is consumed keeps one-off variables, replies and faults waiting
    // until sending resumes. The frame count stands still as well, so delayed replies do not ripen
    // meanwhile.
    if (!library_known_ || silent_ || paused_) return;
    // Keyed by variable, so one that is periodic, one-off and requested at once still gives a
    // single record.
    std::map<int, std::vector<uint32_t>> content;
    if (have_stamp_) content[1] = {stamp_};
    for (int v : periodic_) content[v] = value_for_reply(v);
    for (int v : once_) content[v] = value_for_reply(v);
    once_.clear();
    for (auto it = replies_.begin(); it != replies_.end();) {
      if (it->due_frame <= frames_sent_) {
        if (it->variable >= 1 && it->variable <= 80) content[it->variable] = value_for_reply(it->variable);
        it = replies_.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<Record> records;
    // Walking the map backwards gives falling variable numbers, the same order check_and_decode
    // demands of the library.
    for (auto it = content.rbegin(); it != content.rend(); ++it) records.push_back(Record{it->first, it->second});
    std::vector<uint8_t> payload = payload_of(records);
    std::optional<Malformation> bad;
    if (!malformations_.empty()) {
      bad = malformations_.front();
      malformations_.pop_front();
    }
    if (bad == Malformation::VariableZero || bad == Malformation::Variable81) {
      // 0 and 81 lie just outside the valid range of 1..80. Put first, the bad number is what the
      // receiver meets before any good record.
      payload.insert(payload.begin(), bad == Malformation::VariableZero ? 0 : 81);
    } else if (bad == Malformation::TruncatedRecord) {
      // Variable 54 has one 4-byte unit, but just two bytes follow its number.
      payload.insert(payload.end(), {54, 0x00, 0x01});
    } else if (bad == Malformation::Oversized) {
      // A well-formed frame larger than any frame buffer.
      payload.assign(1600, 0);
      // Each record of variable 1 takes 5 bytes, so 1600 bytes hold 320 of them, all with a zero
      // unit.
      for (size_t i = 0; i + 5 <= payload.size(); i += 5) payload[i] = 1;
    }
    datagram = frame_of(payload);
    // Done after framing, so the checksum no longer fits the bytes. An XOR with a non-zero value
    // is certain to change it.
    if (bad == Malformation::BadChecksum) datagram.back() ^= 0x5A;
    // The payload stays as it was, so the length field disagrees with the datagram's size, and the
    // checksum with the changed byte.
    if (bad == Malformation::WrongLength) datagram[2] = static_cast<uint8_t>(datagram[2] + 1);
    // Malformed frames stay out of the log but still count as sent.
    if (!bad) add_log(false, records);
    foreign = foreign_frames_ > 0;
    if (foreign) --foreign_frames_;
    ++frames_sent_;
  }
  // Sent without the lock, so tests are not held up by the socket. The library's address is
  // written on this same thread, and waiters are woken after the datagram has gone out.
  send_datagram(datagram, foreign);
  changed_.notify_all();
}

void FakeController::send_datagram(const std::vector<uint8_t>& datagram, bool foreign) {
  // The foreign socket changes the source address and nothing else; the frame and its destination
  // are the same.
  sendto(foreign ? foreign_socket_ : socket_, datagram.data(), datagram.size(), 0,
         reinterpret_cast<const sockaddr*>(&library_), sizeof(library_));
}

}  // namespace fake
