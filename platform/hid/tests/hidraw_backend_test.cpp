// The hidraw backend on a FIFO in place of a device node: a node without a report
// descriptor has unnumbered reports, so reads gain the identifier byte 0 in front.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "hid/hid.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own FIFO and a read handle on it. The test holds the other end as device_ and
// plays the device.
class HidrawOnFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hidraw_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = (directory_ / "hidraw0").string();
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // The device's end, opened first so that the backend's open does not wait for it.
    device_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device_, 0);
    // The descriptor and device ioctls fail on a FIFO, yet open must still succeed with default
    // sizes.
    handle_ = hid::hidrawBackend().open(path_, hid::Access::Read);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // The handle goes first, while the FIFO still exists; device_ may already be closed by a test,
    // hence the check.
    handle_.reset();
    if (device_ >= 0) close(device_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  void deviceSends(const std::vector<std::uint8_t>& report) {
    // A small FIFO write is taken whole, and the handle's single read then collects it as one
    // report.
    ASSERT_EQ(write(device_, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }

  fs::path directory_;
  std::string path_;
  int device_ = -1;
  std::unique_ptr<hid::Handle> handle_;
};

TEST_F(HidrawOnFifo, UnnumberedReportsGetIdentifierZeroAndZeroPadding) {
  deviceSends({'A', 'B', 'C'});
  std::uint8_t buffer[8];
  // The non-zero fill shows that the identifier and the padding are really written, not left over
  // from the buffer.
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  ASSERT_EQ(handle_->readReport(buffer, sizeof buffer), 0u);
  // Three bytes arrive at offset 1, byte 0 is the added identifier, and the remaining four are
  // cleared.
  const std::vector<std::uint8_t> expected = {0, 'A', 'B', 'C', 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(buffer), std::end(buffer)), expected);

  hid::Capabilities capabilities;
  ASSERT_TRUE(handle_->capabilities(capabilities));
  EXPECT_EQ(capabilities.inputReportByteLength, 1);  // no descriptor: only the identifier
  EXPECT_EQ(capabilities.outputReportByteLength, 1);
  hid::Attributes attributes;
  EXPECT_FALSE(handle_->attributes(attributes));  // no hidraw device information
}

TEST_F(HidrawOnFifo, CancelEndsAWaitingReadAndEveryLaterOne) {
  // The read runs on its own thread because it blocks until cancel() is called from this one.
  auto waiting = std::async(std::launch::async, [&] {
    std::uint8_t buffer[4];
    return handle_->readReport(buffer, sizeof buffer);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // it waits for a report
  handle_->cancel();
  // The long limit makes a missed wake-up fail the test without failing on a slow machine.
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), hid::kErrorOperationAborted);

  // Data is now waiting, so the abort below proves that cancellation is lasting and takes
  // precedence over a readable report.
  deviceSends({1, 2});
  std::uint8_t buffer[4];
  EXPECT_EQ(handle_->readReport(buffer, sizeof buffer), hid::kErrorOperationAborted);
}

TEST_F(HidrawOnFifo, AGoneDeviceIsReportedAsNotConnected) {
  // This closes the last write end, so poll reports a hang-up on the handle's descriptor.
  close(device_);
  device_ = -1;
  std::uint8_t buffer[4];
  EXPECT_EQ(handle_->readReport(buffer, sizeof buffer), hid::kErrorDeviceNotConnected);
  // The zero length is refused before the device is polled, so the general error appears although
  // the device is gone.
  EXPECT_EQ(handle_->readReport(buffer, 0), hid::kErrorGeneral);
}

TEST(HidrawBackend, ListsDeviceNodesAndRefusesMissingPaths) {
  const hid::InterfaceList list = hid::hidrawBackend().presentInterfaces();
  // Holds on a machine without HID devices too: a missing class directory gives an empty list that
  // counts as obtained.
  EXPECT_TRUE(list.obtained);
  EXPECT_FALSE(list.failedAfter);
  EXPECT_TRUE(std::is_sorted(list.paths.begin(), list.paths.end()));
  // rfind with position 0 tests for a prefix.
  for (const std::string& path : list.paths) EXPECT_EQ(path.rfind("/dev/hidraw", 0), 0u) << path;
  EXPECT_EQ(hid::hidrawBackend().open("/nonexistent/hidraw9", hid::Access::Read), nullptr);
}

}  // namespace
