/*
 * Presents fake arms to libusb as devices of a umockdev testbed. UsbTestbed::add describes a
 * device in umockdev's text format and connects answerIoctl to its node, with the UsbNode as
 * context. A submitted URB is carried out at once by runUrb against the node's fake arm and then
 * waits in the node's completed queue until libusb reaps it. The node's gone flag turns the other
 * requests into ENODEV but still lets that queue drain.
 */
#include "emulated_usb.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace emulated {
namespace {

// Text beyond 2047 characters is cut off, so a device record must fit in that, descriptors
// included.
std::string format(const char* pattern, auto... values) {
  char text[2048];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Two digits per byte keep the string aligned: 0x0A becomes "0A".
  for (std::uint8_t b : bytes) text += format("%02X", b);
  return text;
}

// Device descriptor, then the one configuration: a vendor-specific interface with the
// bulk OUT pipe 0x01 and the bulk IN pipe 0x81, 64 bytes each. Strings: 1 the product,
// 2 the serial number.
std::vector<std::uint8_t> descriptors(const ArmSpec& spec) {
  // USB descriptors hold 16-bit fields low byte first: release 0x0100 is written as 0x00, 0x01.
  auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  // The lengths must agree when entries change: 18 bytes for the device, then 9 + 9 + 7 + 7 = 32
  // for the configuration, which is the total that the configuration descriptor states.
  return {
      18,
      1,
      0x00,
      0x02,
      0xFF,
      0x00,
      0x00,
      64,
      lo(spec.vendor),
      hi(spec.vendor),
      lo(spec.product),
      hi(spec.product),
      lo(spec.release),
      hi(spec.release),
      0,
      1,
      2,
      1,
      9,
      2,
      32,
      0,
      1,
      1,
      0,
      0x80,
      50,  // configuration, 32 bytes in all
      9,
      4,
      0,
      0,
      2,
      0xFF,
      0,
      0,
      0,  // interface 0
      7,
      5,
      0x01,
      2,
      64,
      0,
      0,  // bulk OUT
      7,
      5,
      0x81,
      2,
      64,
      0,
      0,  // bulk IN
  };
}

// Completes one URB from the arm's firmware; returns the status the kernel would give.
int runUrb(UsbNode& node, usbdevfs_urb& urb, std::uint8_t* data) {
  const auto length = static_cast<std::size_t>(urb.buffer_length);
  // Stays 0 for a transfer that stalls.
  urb.actual_length = 0;
  if (urb.type == USBDEVFS_URB_TYPE_BULK && urb.endpoint == 0x01) {
    node.arm->write(data, length);
    // Reports the whole buffer as transferred, though the arm itself handles at most 64 bytes of
    // it.
    urb.actual_length = urb.buffer_length;
    return 0;
  }
  if (urb.type == USBDEVFS_URB_TYPE_BULK && urb.endpoint == 0x81) {
    node.arm->read(data, length);
    urb.actual_length = urb.buffer_length;
    return 0;
  }
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
    // Setup packet: request type, request, value, index, length; the data follows it.
    const std::uint8_t request = data[1];
    const unsigned value = data[2] | (data[3] << 8);
    const unsigned language = data[4] | (data[5] << 8);
    // Limited by the space behind the 8-byte setup packet as well as by the requested length, so
    // the arm cannot write past the buffer.
    const std::size_t wanted = std::min<std::size_t>(data[6] | (data[7] << 8), length - 8);
    // Accepts one control request, a standard read of a string descriptor in language 0x0409. A
    // value of 0x0302 means type 3, index 2: the serial number. Asking for the list of languages
    // stalls.
    if (data[0] == 0x80 && request == 6 && (value >> 8) == 3 && language == 0x0409) {
      const std::size_t n = node.arm->descriptor(value & 0xFF, data + 8, wanted);
      if (n > 0) {
        // Counts the data without the setup packet, as usbfs does.
        urb.actual_length = static_cast<int>(n);
        return 0;
      }
    }
  }
  return -EPIPE;  // stalled
}

// Every path completes the client once and returns TRUE, which tells umockdev that the request was
// handled. A case that breaks out of the switch has failed to resolve client memory and ends in
// EFAULT.
gboolean answerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto& node = *static_cast<UsbNode*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  // A gone device fails every request but reaping, which hands back what completed
  // before, as usbfs does.
  const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
  if (node.gone && !reaping) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  GError* error = nullptr;
  switch (request) {
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: umockdev_ioctl_client_complete(client, 0, 0); return TRUE;
    case USBDEVFS_SUBMITURB: {
      // Follows the ioctl's pointer to the URB and then the URB's own pointer to its buffer,
      // because the structures live in the client's memory.
      UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), &error);
      if (urbData == nullptr) break;
      auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
      UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                              static_cast<std::size_t>(urb->buffer_length), &error);
      if (buffer == nullptr) {
        g_object_unref(urbData);
        break;
      }
      // A stall shows up in the URB's status while the submission itself succeeds, just as a real
      // transfer fails after it was accepted.
      urb->status = runUrb(node, *urb, buffer->data);
      g_object_unref(buffer);  // the URB keeps it, to hand it back when reaped
      {
        std::lock_guard lock(node.mutex);
        // The queue takes over this function's reference to the URB; reaping or the testbed's
        // destructor releases it.
        node.completed.push_back(urbData);
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      UMockdevIoctlData* urbData = nullptr;
      {
        std::lock_guard lock(node.mutex);
        if (!node.completed.empty()) {
          // URBs come back in the order in which they were submitted.
          urbData = node.completed.front();
          node.completed.pop_front();
        }
      }
      if (urbData == nullptr) {
        // Both reap requests answer at once when nothing is queued; a gone device reports ENODEV
        // here, after its queue has drained.
        umockdev_ioctl_client_complete(client, -1, node.gone ? ENODEV : EAGAIN);
        return TRUE;
      }
      UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), &error);
      if (slot == nullptr) {
        // The URB has already left the queue, so its reference must be dropped here.
        g_object_unref(urbData);
        break;
      }
      // The caller's pointer comes back pointing at its URB, with status, length and data.
      umockdev_ioctl_data_set_ptr(slot, 0, urbData);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(slot);
      g_object_unref(urbData);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB:
      // Every URB completes when it is submitted: none is left to discard.
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    case USBDEVFS_IOCTL:
      // No kernel driver to give the interface back to.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY); return TRUE;
  }
  g_clear_error(&error);
  umockdev_ioctl_client_complete(client, -1, EFAULT);
  return TRUE;
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

// Handlers are detached before they and the queued URBs are released, and the nodes they point to
// are destroyed after this body, with the members.
UsbTestbed::~UsbTestbed() {
  for (auto& node : nodes_) {
    umockdev_testbed_detach_ioctl(testbed_, node->devnode.c_str(), nullptr);
    g_object_unref(node->handler);
    for (UMockdevIoctlData* urb : node->completed) g_object_unref(urb);
  }
  g_object_unref(testbed_);
}

UsbNode& UsbTestbed::add(const ArmSpec& spec) {
  auto node = std::make_unique<UsbNode>();
  node->spec = spec;
  // The first device gets number 2 and the third 4. remove() leaves the node in nodes_, so a
  // number is not used twice.
  const unsigned devnum = static_cast<unsigned>(nodes_.size()) + 2;
  node->syspath = "/sys/devices/pci0000:00/usb1/1-" + spec.port;
  node->devnode = format("/dev/bus/usb/001/%03u", devnum);
  // In umockdev's format P is the sysfs path, N the device node, E a udev property, A a text
  // attribute and H an attribute given in hex.
  const std::string record = format(
      "P: /devices/pci0000:00/usb1/1-%s\nN: bus/usb/001/%03u\n"
      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=001\nE: DEVNUM=%03u\n"
      "A: busnum=1\nA: devnum=%u\nA: speed=480\nA: bConfigurationValue=1\n"
      "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\nH: descriptors=%s\n\n",
      spec.port.c_str(), devnum, node->devnode.c_str(), devnum, devnum, spec.vendor, spec.product, spec.release,
      hex(descriptors(spec)).c_str());
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    // The message is copied first because clearing the error frees it.
    const std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("umockdev refused the device: " + message);
  }
  node->handler = umockdev_ioctl_base_new();
  // The handler keeps this raw pointer. Moving the unique_ptr into nodes_ leaves the object where
  // it is, so the pointer and the returned reference stay valid as more devices are added.
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(answerIoctl), node.get());
  if (!umockdev_testbed_attach_ioctl(testbed_, node->devnode.c_str(), node->handler, &error)) {
    const std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot answer the ioctls: " + message);
  }
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

// URBs that were completed before this can still be reaped.
void UsbTestbed::unplug(UsbNode& node) { node.gone = true; }

void UsbTestbed::remove(UsbNode& node) { umockdev_testbed_remove_device(testbed_, node.syspath.c_str()); }

}  // namespace emulated
