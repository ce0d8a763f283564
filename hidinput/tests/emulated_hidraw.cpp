/*
 * Emulates HID devices behind hidraw nodes, so that tests can drive the library without hardware.
 * Testbed::add describes a device to umockdev, has its ioctls answered from that description and
 * hands the terminal's controlling side to a Device. The Device's thread plays the firmware: it
 * cuts the library's output into 64-byte reports, records them, queues answers and sends at most
 * one report per turn. Tests steer it through setStreaming, fallSilent and unplug, which share the
 * queue and switches with that thread under mutex_.
 */
#include "emulated_hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace emulated {

// Describes 63 data bytes in each direction. Size and count are global items, so they are stated
// once and hold for both the input and the output item.
std::vector<std::uint8_t> reportDescriptor(bool numbered) {
  std::vector<std::uint8_t> d = {
      0x06, 0x00, 0xFF,  // usage page: vendor defined
      0x09, 0x01,        // usage
      0xA1, 0x01,        // collection: application
  };
  // Has to come before the input and output items, because a report identifier applies to the
  // items that follow it. With it, a report on the node is 64 bytes long instead of 63.
  if (numbered) d.insert(d.end(), {0x85, 0x01});  // report identifier 1
  d.insert(d.end(), {
                        0x15, 0x00,              // logical minimum 0
                        0x26, 0xFF, 0x00,        // logical maximum 255
                        0x75, 0x08,              // report size: 8 bits
                        0x95, 0x3F,              // report count: 63
                        0x09, 0x01, 0x81, 0x02,  // input
                        0x09, 0x01, 0x91, 0x02,  // output
                        0xC0,                    // end of collection
                    });
  return d;
}

// ---- the firmware side ----

Device::Device(int master, const DeviceSpec& spec) : master_(master), spec_(spec), outputLength_(64) {
  // One report for the library's first read; the stream starts when the test says, so
  // that no backlog bigger than a hidraw node's buffers piles up in the terminal.
  queued_.push_back(fake::counterReport(0));
  // Started last, after the members are initialised and the first report is queued, so the push
  // above needs no lock.
  thread_ = std::thread([this] { run(); });
}

Device::~Device() {
  // The thread looks at stop_ once per turn. A turn waits at most about 2 ms for input and 100 ms
  // for room to send, so the join is short.
  stop_ = true;
  thread_.join();
}

void Device::setStreaming(bool on, const fake::Analog& analog) {
  std::lock_guard lock(mutex_);
  streaming_ = on;
  analog_ = analog;
}

void Device::fallSilent() {
  std::lock_guard lock(mutex_);
  streaming_ = false;
  silent_ = true;
  // Drops answers not yet sent; a report the thread has already taken from the queue can still go
  // out. Later commands are recorded but not answered.
  queued_.clear();
}

std::vector<std::vector<std::uint8_t>> Device::written() {
  // Returns a copy made under the lock, as the thread may append while the test examines the
  // result.
  std::lock_guard lock(mutex_);
  return written_;
}

// Waits up to 20 seconds for a report with this command in byte 1. The whole history is searched,
// so a command written before the call succeeds at once.
bool Device::waitForCommand(std::uint8_t command) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
    return std::any_of(written_.begin(), written_.end(),
                       [&](const auto& report) { return report.size() > 1 && report[1] == command; });
  });
}

void Device::unplug() {
  std::lock_guard lock(mutex_);
  if (unplugged_) return;
  unplugged_ = true;
  // The last descriptor of the terminal's controlling side goes: its other side, the
  // node the library holds, hangs up.
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Putting /dev/null on the same descriptor number, rather than closing it, means a poll or write
  // still under way in the thread cannot hit a number reused by another file.
  dup2(nothing, master_);
  close(nothing);
}

void Device::send(const fake::Report& report) {
  // Byte 0 of a report is its identifier, which a node without numbered reports leaves out.
  std::uint8_t bytes[64];
  std::size_t length = 0;
  // Both forms carry the same 63 data bytes, which start at index 1 of the report; the numbered
  // form puts identifier 1 in front.
  if (spec_.numbered) {
    bytes[0] = 1;
    std::memcpy(bytes + 1, report.data() + 1, 63);
    length = 64;
  } else {
    std::memcpy(bytes, report.data() + 1, 63);
    length = 63;
  }
  // A library that does not read lets the terminal's buffer fill: the report is dropped.
  pollfd out{master_, POLLOUT, 0};
  if (poll(&out, 1, 100) == 1 && (out.revents & POLLOUT)) {
    if (write(master_, bytes, length) < 0) {
      // dropped as well
    }
  }
}

// One turn takes in output from the library, then sends at most one report. The 2 ms poll for
// input also sets the pace of the stream.
void Device::run() {
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      if (unplugged_) return;
    }
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, 2) == 1 && (in.revents & POLLIN)) {
      std::uint8_t bytes[256];
      const ssize_t n = read(master_, bytes, sizeof bytes);
      std::lock_guard lock(mutex_);
      if (n > 0) partial_.insert(partial_.end(), bytes, bytes + n);
      // The terminal delivers a byte stream without report boundaries, so bytes gather until a
      // whole report is there. A read of 100 bytes gives one report and leaves 36 for later.
      while (partial_.size() >= outputLength_) {
        std::vector<std::uint8_t> report(partial_.begin(), partial_.begin() + outputLength_);
        partial_.erase(partial_.begin(), partial_.begin() + outputLength_);
        if (silent_) {
          // records, answers nothing
        } else if (report[1] == '1') {
          queued_.push_back(fake::idReport(id, 0x11111111, 0x22222222));
        } else if (report[1] == '2') {
          queued_.push_back(fake::textReport("hello"));
          // The dash is the end marker that completes the text in the library, so it must follow
          // the text itself.
          queued_.push_back(fake::textReport("-"));
        }
        // Moved into the history last, since the command byte is read above. Recording and
        // queueing happen under one lock, so a test woken by waitForCommand finds the answer
        // already queued or sent.
        written_.push_back(std::move(report));
        changed_.notify_all();
      }
    }
    fake::Report next{};
    bool have = false;
    {
      std::lock_guard lock(mutex_);
      if (!queued_.empty()) {
        next = queued_.front();
        queued_.pop_front();
        // Queued answers go before the stream, which produces a report just when the queue is
        // empty.
        have = true;
      } else if (streaming_) {
        next = fake::analogReport(++counter_, analog_);
        have = true;
      }
    }
    // Sent after the lock is released, because send can wait up to 100 ms and would hold up the
    // test's calls.
    if (have) send(next);
  }
}

// ---- the test bed ----

struct Testbed::Node {
  DeviceSpec spec;
  std::vector<std::uint8_t> descriptor;
  std::string devnode;
  // A reference that ~Testbed gives back after detaching the handler from its node.
  UMockdevIoctlBase* handler = nullptr;
  std::unique_ptr<Device> device;
};

namespace {

// The hidraw ioctls as the kernel answers them, from the node's description.
gboolean answerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  const auto* node = static_cast<const Testbed::Node*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  auto withMemory = [&](std::size_t size, auto fill) {
    GError* error = nullptr;
    // The ioctl argument is a pointer in the client's memory, so it is resolved to a local copy of
    // the given size; failure is answered with EFAULT, like a bad pointer.
    UMockdevIoctlData* memory = umockdev_ioctl_data_resolve(argument, 0, size, &error);
    if (memory == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    const long result = fill(memory->data);
    // A fill function returns 0 or a negative errno value; -EINVAL becomes a result of -1 with
    // errno EINVAL.
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : result, result < 0 ? -result : 0);
    g_object_unref(memory);
  };
  switch (request) {
    case HIDIOCGRDESCSIZE:
      withMemory(sizeof(int), [&](guint8* p) {
        const int size = static_cast<int>(node->descriptor.size());
        std::memcpy(p, &size, sizeof size);
        return 0L;
      });
      break;
    case HIDIOCGRDESC:
      withMemory(sizeof(hidraw_report_descriptor), [&](guint8* p) {
        std::uint32_t asked = 0;
        // The caller puts the wanted size in the first field. More than 4095 is refused, and a
        // size larger than the descriptor copies just what there is.
        std::memcpy(&asked, p, sizeof asked);
        if (asked > HID_MAX_DESCRIPTOR_SIZE - 1) return -static_cast<long>(EINVAL);
        const std::size_t n = std::min<std::size_t>(asked, node->descriptor.size());
        std::memcpy(p + offsetof(hidraw_report_descriptor, value), node->descriptor.data(), n);
        return 0L;
      });
      break;
    case HIDIOCGRAWINFO:
      withMemory(sizeof(hidraw_devinfo), [&](guint8* p) {
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        // The kernel's fields are signed 16-bit, so an identifier such as 0xFFFE arrives as -2 and
        // the reader has to convert it back.
        info.vendor = static_cast<__s16>(node->spec.vendor);
        info.product = static_cast<__s16>(node->spec.product);
        std::memcpy(p, &info, sizeof info);
        return 0L;
      });
      break;
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  return TRUE;
}

// Results are cut at 2047 characters. Arguments go through printf-style varargs, so strings must
// be passed as c_str().
std::string format(const char* pattern, auto... values) {
  char text[2048];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}

Testbed::~Testbed() {
  for (auto& node : nodes_) {
    // The device goes first, because its thread uses the terminal that the test bed owns; the
    // handler is detached before its reference is dropped.
    node->device.reset();
    umockdev_testbed_detach_ioctl(testbed_, node->devnode.c_str(), nullptr);
    g_object_unref(node->handler);
  }
  g_object_unref(testbed_);
}

Device& Testbed::add(const DeviceSpec& spec) {
  auto node = std::make_unique<Node>();
  node->spec = spec;
  node->descriptor = reportDescriptor(spec.numbered);
  const std::size_t n = nodes_.size();
  const std::string usb = format("/devices/pci0000:00/usb1/1-%zu", n + 1);
  const std::string interface = usb + format("/1-%zu:1.0", n + 1);
  const std::string hid = format("0003:%04X:%04X.%04zX", spec.vendor, spec.product, n + 1);
  // Four nested records, USB device, interface, HID device and hidraw node, so that a walk up from
  // the node finds the vendor, product and release attributes. The first device becomes port 1-1
  // with node hidraw0.
  const std::string record = format(
                                 "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                 "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n\n",
                                 usb.c_str(), spec.vendor, spec.product, spec.release) +
                             format("P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n", interface.c_str()) +
                             format("P: %s/%s\nE: SUBSYSTEM=hid\n\n", interface.c_str(), hid.c_str()) +
                             format(
                                 "P: %s/%s/hidraw/hidraw%zu\nN: hidraw%zu\nL: device=../../../%s\n"
                                 "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%zu\nA: dev=247:%zu\n\n",
                                 interface.c_str(), hid.c_str(), n, n, hid.c_str(), n, n);
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    const std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("umockdev refused the device: " + message);
  }
  node->devnode = format("/dev/hidraw%zu", n);
  node->handler = umockdev_ioctl_base_new();
  // The handler keeps this raw pointer. The Node lives on the heap, so its address survives the
  // move into nodes_ and later growth of that vector.
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(answerIoctl), node.get());
  if (!umockdev_testbed_attach_ioctl(testbed_, node->devnode.c_str(), node->handler, &error)) {
    const std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot answer the ioctls: " + message);
  }
  const int master = umockdev_testbed_get_dev_fd(testbed_, node->devnode.c_str());
  if (master < 0) throw std::runtime_error("umockdev gave the node no terminal");
  // Created after the steps that can throw, so no firmware thread runs for a node that could not
  // be set up. The returned reference is valid as long as the Testbed.
  node->device = std::make_unique<Device>(master, spec);
  nodes_.push_back(std::move(node));
  return *nodes_.back()->device;
}

}  // namespace emulated
