/*
 * Exposes Linux hidraw nodes through the Handle and Backend interfaces. The backend lists the
 * nodes in sysfs and opens one by path; the handle then reads the node's report descriptor once,
 * and the parsed sizes steer its later calls. Those sizes give the reported lengths and decide
 * whether a read must put an identifier byte in front. A read waits on the device and on an event
 * descriptor together, so cancel() can end it from another thread.
 */
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hid/hid.h"
#include "report_descriptor.h"

namespace hid {
namespace {

// Errors that mean the device has gone share one code, so callers can tell an unplugged device
// from other failures.
std::uint32_t systemError(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case EIO: return kErrorDeviceNotConnected;
    default: return kErrorGeneral;
  }
}

std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class HidrawHandle : public Handle {
 public:
  // If either ioctl fails or the size is out of range, sizes_ keeps its defaults: zero lengths and
  // unnumbered reports. The handle is still usable for reading.
  HidrawHandle(int fd, std::string path) : fd_(fd), cancel_(eventfd(0, EFD_CLOEXEC)), path_(std::move(path)) {
    std::uint8_t descriptor[HID_MAX_DESCRIPTOR_SIZE];
    int size = 0;
    if (ioctl(fd_, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
      hidraw_report_descriptor rd{};
      rd.size = static_cast<__u32>(size);
      if (ioctl(fd_, HIDIOCGRDESC, &rd) == 0) {
        std::memcpy(descriptor, rd.value, rd.size);
        sizes_ = parseReportDescriptor(descriptor, rd.size);
      }
    }
  }
  // No read may still be waiting here, because it polls both descriptors.
  ~HidrawHandle() override {
    close(fd_);
    if (cancel_ >= 0) close(cancel_);
  }

  bool attributes(Attributes& out) override {
    hidraw_devinfo info{};
    if (ioctl(fd_, HIDIOCGRAWINFO, &info) != 0) return false;
    out.vendorId = static_cast<std::uint16_t>(info.vendor);
    out.productId = static_cast<std::uint16_t>(info.product);
    // The release number of the USB device that carries the HID interface.
    const auto node = std::filesystem::path("/sys/class/hidraw") / std::filesystem::path(path_).filename() / "device" /
                      ".." / ".." / "bcdDevice";
    // The text is hexadecimal without a prefix: "0110" gives 0x0110. A missing file yields an
    // empty line and so version 0, and the call still succeeds.
    out.versionNumber = static_cast<std::uint16_t>(std::strtoul(readLine(node).c_str(), nullptr, 16));
    return true;
  }

  bool capabilities(Capabilities& out) override {
    // Lengths as the HID class driver gives them: with the identifier byte.
    out.inputReportByteLength = static_cast<std::uint16_t>(sizes_.input + 1);
    // The parser caps sizes at 0xFFFE, so adding one gives at most 0xFFFF and the cast loses
    // nothing.
    out.outputReportByteLength = static_cast<std::uint16_t>(sizes_.output + 1);
    return true;
  }

  std::uint32_t readReport(std::uint8_t* buffer, std::size_t length) override {
    if (length == 0) return kErrorGeneral;
    // poll skips a negative descriptor, so a handle whose eventfd failed still reads but cannot be
    // cancelled.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      // Cancellation is tested first, so it wins over a report that is already queued.
      if (fds[1].revents) return kErrorOperationAborted;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return kErrorDeviceNotConnected;
      if (fds[0].revents & POLLIN) break;
    }
    // Unnumbered reports arrive without the identifier byte that callers expect.
    std::uint8_t* into = sizes_.numbered ? buffer : buffer + 1;
    // One byte less is requested when the identifier is added here, so the shifted report still
    // fits in the buffer.
    const std::size_t room = sizes_.numbered ? length : length - 1;
    const ssize_t n = read(fd_, into, room);
    if (n < 0) return systemError(errno);
    if (!sizes_.numbered) buffer[0] = 0;
    const std::size_t got = static_cast<std::size_t>(n) + (sizes_.numbered ? 0 : 1);
    // Clears the tail so that a short report leaves no stale bytes: 3 bytes read unnumbered into a
    // buffer of 8 give got = 4, and bytes 4 to 7 become 0.
    if (got < length) std::memset(buffer + got, 0, length - got);
    return 0;
  }

  std::uint32_t writeReport(const std::uint8_t* buffer, std::size_t length) override {
    const ssize_t n = write(fd_, buffer, length);
    return n < 0 ? systemError(errno) : 0;
  }

  void cancel() override {
    const std::uint64_t one = 1;
    // Nothing reads the counter back, so the event stays readable and later reads end as well.
    if (cancel_ >= 0 && write(cancel_, &one, sizeof one) < 0) {
      // the descriptor is valid; a full counter already wakes the reader
    }
  }

 private:
  int fd_;
  int cancel_;
  std::string path_;
  ReportSizes sizes_;
};

class HidrawBackend : public Backend {
 public:
  InterfaceList presentInterfaces() override {
    InterfaceList list;
    std::error_code error;
    std::filesystem::directory_iterator it("/sys/class/hidraw", error);
    list.obtained = true;
    if (error) return list;  // no HID class at all: an empty list
    for (const auto& entry : it) list.paths.push_back("/dev/" + entry.path().filename().string());
    // Directory order is unspecified, so sorting makes it repeatable. The order is by text:
    // hidraw10 comes before hidraw2.
    std::sort(list.paths.begin(), list.paths.end());
    return list;
  }

  std::unique_ptr<Handle> open(const std::string& path, Access access) override {
    // Attributes need a handle of their own; hidraw answers them on a read-only open.
    const int flags = (access == Access::Write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    // The global qualifier is needed because the member open hides the system call.
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawHandle>(fd, path);
  }
};

}  // namespace

Backend& hidrawBackend() {
  static HidrawBackend backend;
  return backend;
}

}  // namespace hid
