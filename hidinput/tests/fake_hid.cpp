/*
 * Builds 64-byte input reports and plays the devices that send them. A handle passes its reads and
 * writes to the Device it shares with the test; a written request puts the answers on that
 * device's queue, and later reads take them from the front. The queue, the record of writes and
 * the failure count sit under one mutex, and one condition variable wakes waiting reads as well as
 * waiting tests. The public settings are plain fields, so a test sets them before the library
 * starts reading.
 */
#include "fake_hid.h"

#include <chrono>
#include <cstring>

namespace fake {
namespace {

// Low byte first: 0x1234 at 30 puts 0x34 in byte 30 and 0x12 in byte 31.
void put16(Report& r, int at, std::uint16_t v) {
  r[at] = v & 0xFF;
  r[at + 1] = v >> 8;
}
void put32(Report& r, int at, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) r[at + b] = (v >> (8 * b)) & 0xFF;
}
void putAnalog(Report& r, const Analog& a) {
  put16(r, 30, a.idA);
  put16(r, 32, a.analog1A);
  put16(r, 34, a.analog2A);
  put16(r, 36, a.depthA);
  put16(r, 38, a.idB);
  put16(r, 40, a.analog1B);
  put16(r, 42, a.analog2B);
  put16(r, 44, a.depthB);
  r[46] = a.buttons46;
  r[47] = a.buttons47;
}

class Handle : public hid::Handle {
 public:
  Handle(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  bool attributes(hid::Attributes& out) override {
    if (device_->attributesFail) return false;
    out = device_->attributes;
    return true;
  }
  bool capabilities(hid::Capabilities& out) override {
    out = {64, 64};
    return true;
  }
  std::uint32_t readReport(std::uint8_t* buffer, std::size_t length) override {
    return device_->read(buffer, length, cancelled_);
  }
  std::uint32_t writeReport(const std::uint8_t* buffer, std::size_t length) override {
    return device_->write(buffer, length);
  }
  void cancel() override {
    // The flag goes up before the wake-up, and cancelReads takes the device's mutex, so a read
    // either sees the flag when it checks or is already waiting and gets woken. Nothing resets it.
    cancelled_ = true;
    device_->cancelReads();
  }

 private:
  std::shared_ptr<Device> device_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

Report idReport(const std::array<std::uint8_t, 5>& id, std::uint32_t word1, std::uint32_t word2) {
  Report r{};
  r[1] = '0';
  std::memcpy(&r[2], id.data(), 5);
  put32(r, 7, word1);
  put32(r, 11, word2);
  return r;
}

Report counterReport(std::uint8_t counter) {
  Report r{};
  r[1] = 255;
  r[2] = counter;
  return r;
}

Report textReport(const std::string& text) {
  Report r{};
  r[1] = '3';
  if (text == "-") {
    r[8] = '-';
    return r;
  }
  // Byte 6 holds the length plus one, 8 for "Orbello". The text starts at byte 8, so it may have
  // at most 56 characters.
  r[6] = static_cast<std::uint8_t>(text.size() + 1);
  std::memcpy(&r[8], text.data(), text.size());
  return r;
}

Report analogReport(std::uint32_t counter, const Analog& a) {
  Report r{};
  r[1] = '2';
  put32(r, 2, counter);
  putAnalog(r, a);
  return r;
}

Report dataReport(std::uint32_t counter, double angle1, double angle2, double angle3, const Analog& a) {
  // The three angles fill bytes 6 to 29, which an analog report leaves zero; counter, channels and
  // buttons keep their places.
  Report r = analogReport(counter, a);
  r[1] = '1';
  std::memcpy(&r[6], &angle1, 8);
  std::memcpy(&r[14], &angle2, 8);
  std::memcpy(&r[22], &angle3, 8);
  return r;
}

void Device::queue(const Report& report) {
  std::lock_guard lock(mutex_);
  queued_.push_back(report);
  changed_.notify_all();
}

void Device::failReads(std::uint32_t error, int times) {
  std::lock_guard lock(mutex_);
  failError_ = error;
  failTimes_ = times;
}

std::vector<Report> Device::written() {
  std::lock_guard lock(mutex_);
  return written_;
}

bool Device::waitForWrites(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return written_.size() >= n; });
}

bool Device::waitUntilDrained() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queued_.empty(); });
}

std::uint32_t Device::read(std::uint8_t* buffer, std::size_t length, const std::atomic<bool>& cancelled) {
  std::unique_lock lock(mutex_);
  // An injected error comes before the queue, so queued reports wait for the reads after it. A
  // read that is already waiting is not affected.
  if (failTimes_ > 0) {
    --failTimes_;
    return failError_;
  }
  // The device's report rate: a counter report every few milliseconds when idle.
  const auto rate = std::chrono::milliseconds(2);
  if (silent) changed_.wait(lock, [&] { return !queued_.empty() || cancelled; });
  else changed_.wait_for(lock, rate, [&] { return !queued_.empty() || cancelled; });
  if (cancelled) return hid::kErrorOperationAborted;
  // The counter advances even when a queued report takes this one's place, and wraps from 255 to
  // 0.
  Report report = counterReport(counter_++);
  if (!queued_.empty()) {
    report = queued_.front();
    queued_.pop_front();
    changed_.notify_all();
  }
  std::memcpy(buffer, report.data(), std::min(length, report.size()));
  return 0;
}

std::uint32_t Device::write(const std::uint8_t* buffer, std::size_t length) {
  std::lock_guard lock(mutex_);
  Report r{};
  std::memcpy(r.data(), buffer, std::min(length, r.size()));
  written_.push_back(r);
  if (r[1] == '1' && answersId) {
    // With 199 here and an empty queue, the ID report is the 200th one read.
    for (int i = 0; i < reportsBeforeId; ++i) queued_.push_back(counterReport(static_cast<std::uint8_t>(i)));
    queued_.push_back(idReport(id, word1, word2));
  } else if (r[1] == '2') {
    queued_.push_back(textReport("Orbello"));
    queued_.push_back(textReport("-"));
  }
  changed_.notify_all();
  return 0;
}

void Device::cancelReads() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

hid::InterfaceList Backend::presentInterfaces() {
  hid::InterfaceList list;
  list.obtained = !listFails;
  if (listFails) return list;
  for (std::size_t i = 0; i < devices.size(); ++i) list.paths.push_back("fake" + std::to_string(i));
  list.failedAfter = failsAfterList;
  return list;
}

std::unique_ptr<hid::Handle> Backend::open(const std::string& path, hid::Access) {
  // Skips the four letters of "fake": "fake1" opens devices[1].
  const std::size_t i = std::stoul(path.substr(4));
  if (i >= devices.size()) return nullptr;
  return std::make_unique<Handle>(devices[i]);
}

}  // namespace fake
