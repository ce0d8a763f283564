// Fake medical input devices behind a fake HID backend. A device streams counter reports
// at its report rate when it has nothing else queued, answers the ID and text requests,
// and records every output report. Reports are built by this file's own codec.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid.h"

namespace fake {

using Report = std::array<std::uint8_t, 64>;

Report idReport(const std::array<std::uint8_t, 5>& id, std::uint32_t word1, std::uint32_t word2);
Report counterReport(std::uint8_t counter);
Report textReport(const std::string& text);  // "-" ends the text
// An analog ('2') or data ('1') report; raw readings of both channels and the button bytes.
struct Analog {
  std::uint16_t idA = 0, analog1A = 0, analog2A = 0, depthA = 0;
  std::uint16_t idB = 0, analog1B = 0, analog2B = 0, depthB = 0;
  std::uint8_t buttons46 = 0, buttons47 = 0;
};
Report analogReport(std::uint32_t counter, const Analog& a);
Report dataReport(std::uint32_t counter, double angle1, double angle2, double angle3, const Analog& a);

class Device {
 public:
  hid::Attributes attributes{0xFFFE, 1, 0x0203};
  bool attributesFail = false;
  // The ID the device answers the ID request with; none when `answersId` is false.
  std::array<std::uint8_t, 5> id{1, 2, 3, 4, 5};
  std::uint32_t word1 = 0x11111111, word2 = 0x22222222;
  bool answersId = true;
  int reportsBeforeId = 0;  // counter reports sent before the ID report
  bool silent = false;      // sends nothing unless queued

  void queue(const Report& report);
  void failReads(std::uint32_t error, int times);
  std::vector<Report> written();
  // Waits until the device has been written `n` reports (generously).
  bool waitForWrites(std::size_t n);
  // Waits until the queue has been read empty.
  bool waitUntilDrained();

  std::uint32_t read(std::uint8_t* buffer, std::size_t length, const std::atomic<bool>& cancelled);
  std::uint32_t write(const std::uint8_t* buffer, std::size_t length);
  // Wakes waiting reads so that they see their handle cancelled.
  void cancelReads();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Report> queued_;
  std::vector<Report> written_;
  std::uint32_t failError_ = 0;
  int failTimes_ = 0;
  std::uint8_t counter_ = 0;
};

class Backend : public hid::Backend {
 public:
  std::vector<std::shared_ptr<Device>> devices;  // one path each
  bool listFails = false;
  bool failsAfterList = false;

  hid::InterfaceList presentInterfaces() override;
  std::unique_ptr<hid::Handle> open(const std::string& path, hid::Access access) override;
};

}  // namespace fake
