// A fake USB haptic arm and a fake device-setup backend that presents such arms. The
// arm speaks the 64-byte command and stream packets with a codec of its own.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winusb/winusb.h"

namespace fake {

using Bytes = std::array<std::uint8_t, 64>;

class Arm {
 public:
  // What the arm is and reports.
  std::string serial = "12345678";
  std::string product = "Test arm";
  bool refuseCommands = false;
  std::uint8_t mode = 1, fault = 0;
  std::int32_t positions[8] = {}, velocities[8] = {};
  std::int16_t torques[7] = {};

  // Every packet the library wrote, in order.
  std::vector<Bytes> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count(std::uint8_t firstByte) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Bytes& b : received_) n += b[0] == firstByte;
    return n;
  }
  bool enabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  // The next stream reply, instead of a state report.
  void scriptStreamReply(Bytes reply) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(reply);
  }
  // Sets the reported state under the arm's lock.
  void update(const std::function<void(Arm&)>& change) {
    std::lock_guard lock(mutex_);
    change(*this);
  }
  // Waits until `done` holds for the packets received so far.
  bool waitFor(const std::function<bool(const std::vector<Bytes>&)>& done,
               std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(received_); });
  }

  void write(const std::uint8_t* packet, std::size_t length);
  void read(std::uint8_t* buffer, std::size_t length);
  std::size_t descriptor(std::uint8_t index, std::uint8_t* buffer, std::size_t length);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::deque<Bytes> scripted_;
  Bytes reply_{};
  bool enabled_ = false, homed_ = false;
};

struct Slot {
  std::string hardwareId;
  std::shared_ptr<Arm> arm = std::make_shared<Arm>();
  bool openFails = false;
  bool initFails = false;
  std::shared_ptr<bool> released = std::make_shared<bool>(false);  // handle freed
};

class Backend : public winusb::Backend {
 public:
  std::vector<Slot> slots;
  bool listFails = false;

  std::optional<std::vector<winusb::InterfaceEntry>> presentInterfaces(std::string_view) override;
  std::unique_ptr<winusb::File> openPath(const std::string& devicePath) override;
  std::unique_ptr<winusb::Device> initialize(std::unique_ptr<winusb::File> file) override;
};

// Little-endian fields of the arm's packets.
inline std::int32_t int32At(const Bytes& b, int at) {
  return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

}  // namespace fake
