/*
 * Simulates the arm's firmware in memory and a backend that hands out such arms. Arm::write
 * interprets a packet as soon as it arrives and stores the reply that the next Arm::read returns,
 * all under the arm's mutex. Backend leads from a slot number in the device path to a File and
 * then to a Handle, which forwards pipe transfers to the slot's shared Arm.
 */
#include "fake_arm.h"

#include <algorithm>
#include <cstring>

namespace fake {
namespace {

// Stores the low 24 bits in two's complement, low byte first: -2 becomes FE FF FF. Values outside
// -8388608 to 8388607 lose their upper bits.
void put24(Bytes& b, int at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  b[at] = u & 0xFF;
  b[at + 1] = (u >> 8) & 0xFF;
  b[at + 2] = (u >> 16) & 0xFF;
}

// Carries the slot number from openPath to initialize.
class File : public winusb::File {
 public:
  explicit File(std::size_t slot) : slot(slot) {}
  std::size_t slot;
};

// Shares ownership of the arm, so a test can still examine it after the library has let the handle
// go.
class Handle : public winusb::Device {
 public:
  Handle(std::shared_ptr<Arm> arm, std::shared_ptr<bool> released)
      : arm_(std::move(arm)), released_(std::move(released)) {}
  // Tells the test that the handle was freed; the flag is not reset if the slot is initialized
  // again.
  ~Handle() override { *released_ = true; }
  bool writePipe(std::uint8_t pipe, const std::uint8_t* b, std::size_t n, std::size_t* done) override {
    if (pipe != 0x01) return false;
    arm_->write(b, n);
    *done = n;
    return true;
  }
  bool readPipe(std::uint8_t pipe, std::uint8_t* b, std::size_t n, std::size_t* done) override {
    if (pipe != 0x81) return false;
    arm_->read(b, n);
    *done = n;
    return true;
  }
  bool getStringDescriptor(std::uint8_t index, std::uint16_t language, std::uint8_t* b, std::size_t n,
                           std::size_t* done) override {
    if (language != 0x0409) return false;
    *done = arm_->descriptor(index, b, n);
    return *done > 0;
  }

 private:
  std::shared_ptr<Arm> arm_;
  std::shared_ptr<bool> released_;
};

}  // namespace

void Arm::write(const std::uint8_t* packet, std::size_t length) {
  std::lock_guard lock(mutex_);
  Bytes in{};
  // A short packet is padded with zeros and a long one cut at 64 bytes.
  std::memcpy(in.data(), packet, std::min(length, in.size()));
  received_.push_back(in);
  Bytes out{};
  const std::uint8_t code = in[0];
  if (code == 0xCA || code == 0xCB) {
    // Scripted replies are used up first, one per stream packet; after that the arm reports its
    // state again.
    if (!scripted_.empty()) {
      out = scripted_.front();
      scripted_.pop_front();
    } else {
      out[0] = 0xAA;
      for (int k = 0; k < 8; ++k) {
        // Positions fill bytes 1 to 24, velocities 25 to 48 and the seven torques 49 to 62; joint
        // 8's position, k = 7, starts at 1 + 21 = 22.
        put24(out, 1 + 3 * k, positions[k]);
        put24(out, 25 + 3 * k, velocities[k]);
      }
      for (int k = 0; k < 7; ++k) {
        out[49 + 2 * k] = static_cast<std::uint16_t>(torques[k]) & 0xFF;
        out[50 + 2 * k] = static_cast<std::uint16_t>(torques[k]) >> 8;
      }
    }
  } else if (refuseCommands) {
    // Refusal applies to commands alone: stream packets were answered above.
    out[0] = 0xA5;
  } else {
    out[0] = 0xA1;
    switch (code) {
      case 0xC0: enabled_ = true; break;
      case 0xC1: enabled_ = false; break;
      case 0xC2: out[1] = enabled_; break;
      case 0xC3: homed_ = true; break;
      case 0xC4: out[1] = homed_; break;
      case 0xC5: mode = in[1]; break;
      case 0xC6: out[1] = mode; break;
      case 0xC8: out[1] = fault; break;
      case 0xC9: enabled_ = false; break;
      default: out[0] = 0xA0; break;
    }
  }
  reply_ = out;
  // Wakes waitFor, whose condition looks at the received packets.
  changed_.notify_all();
}

void Arm::read(std::uint8_t* buffer, std::size_t length) {
  std::lock_guard lock(mutex_);
  // Reading does not use up the reply: a second read without a write returns the same bytes.
  std::memcpy(buffer, reply_.data(), std::min(length, reply_.size()));
}

std::size_t Arm::descriptor(std::uint8_t index, std::uint8_t* buffer, std::size_t length) {
  std::lock_guard lock(mutex_);
  const std::string& text = index == 2 ? serial : index == 1 ? product : std::string();
  if (text.empty()) return 0;
  // The length byte counts itself and the type: eight characters give 2 + 16 = 18. It can hold
  // texts of up to 126 characters.
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  const std::size_t n = std::min(length, d.size());
  std::memcpy(buffer, d.data(), n);
  return n;
}

std::optional<std::vector<winusb::InterfaceEntry>> Backend::presentInterfaces(std::string_view) {
  // A failed listing is distinct from an empty one, which returns a list without entries.
  if (listFails) return std::nullopt;
  std::vector<winusb::InterfaceEntry> entries;
  for (std::size_t i = 0; i < slots.size(); ++i) entries.push_back({slots[i].hardwareId, "fake:" + std::to_string(i)});
  return entries;
}

std::unique_ptr<winusb::File> Backend::openPath(const std::string& devicePath) {
  // Skips the five characters of "fake:", so "fake:2" gives slot 2.
  const std::size_t slot = std::stoul(devicePath.substr(5));
  if (slot >= slots.size() || slots[slot].openFails) return nullptr;
  return std::make_unique<File>(slot);
}

std::unique_ptr<winusb::Device> Backend::initialize(std::unique_ptr<winusb::File> file) {
  // The cast relies on the file having come from openPath of this backend.
  const Slot& slot = slots.at(static_cast<File&>(*file).slot);
  if (slot.initFails) return nullptr;
  return std::make_unique<Handle>(slot.arm, slot.released);
}

}  // namespace fake
