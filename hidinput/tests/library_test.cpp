// The exports of the medical input device library over fake devices, with the registry
// kept in a scratch directory.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_hid.h"
#include "library.h"
#include "orbello/OrbelloMedicalHID.h"
#include "registry/registry.h"

namespace fs = std::filesystem;

namespace {

// A stored device record of 28 bytes with just its number set; the library fills in the ID words
// from bytes 4 and 8 and the last-seen time, which ends at byte 27.
std::vector<std::uint8_t> entryBytes(std::uint8_t number) {
  std::vector<std::uint8_t> data(28, 0);
  data[0] = number;
  return data;
}

// Puts the library on a fake backend and its registry in a directory named after the process and
// the test, so that tests running side by side do not share entries. Devices are added before
// OLM_Init, which enumerates them.
class Orbello : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orbello-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    orbello::setBackend(&backend_);
  }
  void TearDown() override {
    // Exit comes first, while the fake backend and the registry directory still exist for a
    // running reader. The backend is then switched back because backend_ dies with the fixture.
    // After a test that has already left the library, this Exit just returns OLM_NOT_INITIALIZED.
    OLM_Exit();
    orbello::setBackend(&hid::hidrawBackend());
    fs::remove_all(root_);
  }

  std::shared_ptr<fake::Device> add(std::array<std::uint8_t, 5> id) {
    auto device = std::make_shared<fake::Device>();
    device->id = id;
    backend_.devices.push_back(device);
    return device;
  }
  void store(const std::string& name, std::vector<std::uint8_t> data) {
    auto key = registry::Key::createOrOpen("Software\\Norvik\\Orbello");
    // A failed ASSERT returns from this helper alone: the test is marked failed but runs on.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setBinary(name, data));
  }
  std::optional<registry::Value> stored(const std::string& name) {
    auto key = registry::Key::createOrOpen("Software\\Norvik\\Orbello");
    for (std::size_t i = 0; i < key->info().values; ++i)
      if (key->value(i)->name == name) return key->value(i);
    return std::nullopt;
  }
  // The number the device was told at start-up ('0', n), or -1.
  static int toldNumber(fake::Device& device) {
    for (const auto& r : device.written())
      if (r[1] == '0') return r[2];
    return -1;
  }
  // Polls OLM_GetValues until `done` accepts its result (generously bounded).
  static OLMErrorMessage pollValues(OLMDeviceValues& values, const std::function<bool(OLMErrorMessage)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    OLMErrorMessage result;
    // Asks at least once. On a timeout it returns the last result although `done` refused it, so
    // callers still have to check what they got.
    while (!done(result = OLM_GetValues(0, values)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
  }
  std::string deviceId(int index) {
    char id[11] = {};
    EXPECT_EQ(OLM_GetDeviceID(index, id), OLM_OK);
    return id;
  }

  fs::path root_;
  fake::Backend backend_;
  // A value no test expects, so a count that OLM_Init left untouched shows up.
  int count_ = -9;
};

TEST_F(Orbello, NoDeviceLeavesTheLibraryUninitialised) {
  EXPECT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(count_, 0);
  OLMDeviceValues values;
  // An Init that finds nothing succeeds, yet leaves nothing to exit from.
  EXPECT_EQ(OLM_GetValues(0, values), OLM_NOT_INITIALIZED);
  EXPECT_EQ(OLM_Exit(), OLM_NOT_INITIALIZED);
}

TEST_F(Orbello, InitTwiceAndExitTwice) {
  add({1, 2, 3, 4, 5});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(count_, 1);
  int again = 42;
  EXPECT_EQ(OLM_Init(again), OLM_ALREADY_INITIALIZED);
  // The refused call must not write to its argument.
  EXPECT_EQ(again, 42);
  EXPECT_EQ(OLM_Exit(), OLM_OK);
  EXPECT_EQ(OLM_Exit(), OLM_NOT_INITIALIZED);
  // And once more from the start.
  EXPECT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(count_, 1);
}

TEST_F(Orbello, EnumerationFailuresInitialiseWithoutDevices) {
  backend_.listFails = true;
  EXPECT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(count_, -1);
  OLMDeviceValues values;
  // Bad index rather than not initialised: unlike an empty list, a failed one leaves the library
  // initialised with no devices, and Exit succeeds.
  EXPECT_EQ(OLM_GetValues(0, values), OLM_BAD_INDEX);
  EXPECT_EQ(OLM_Exit(), OLM_OK);

  backend_.listFails = false;
  backend_.failsAfterList = true;
  add({1, 2, 3, 4, 5});
  EXPECT_EQ(OLM_Init(count_), OLM_OK);
  // A failure after the list gives -2 even though the list held a matching device.
  EXPECT_EQ(count_, -2);
}

TEST_F(Orbello, OnlyTheMakersDevicesAreTaken) {
  // Each of the first three misses in one respect only: vendor, product, or attributes that cannot
  // be read.
  add({1, 1, 1, 1, 1})->attributes.vendorId = 0x1234;
  add({2, 2, 2, 2, 2})->attributes.productId = 2;
  add({3, 3, 3, 3, 3})->attributesFail = true;
  add({4, 4, 4, 4, 4});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(deviceId(0), "0404040404");
}

TEST_F(Orbello, PublicOrderFollowsTheRegistryNumbers) {
  store("0A0A0A0A0A", entryBytes(5));
  store("0B0B0B0B0B", entryBytes(2));
  auto a = add({0x0A, 0x0A, 0x0A, 0x0A, 0x0A});
  auto b = add({0x0B, 0x0B, 0x0B, 0x0B, 0x0B});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  ASSERT_EQ(count_, 2);
  EXPECT_EQ(deviceId(0), "0B0B0B0B0B");
  EXPECT_EQ(deviceId(1), "0A0A0A0A0A");
  // The device is told its public place plus one, not its registry number: B holds number 2, sorts
  // before A's 5 and is told 1, although it was added second.
  EXPECT_EQ(toldNumber(*b), 1);
  EXPECT_EQ(toldNumber(*a), 2);
  // The stored records keep their numbers and gain the ID words and a last-seen time.
  const auto value = stored("0A0A0A0A0A");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->data.size(), 28u);
  EXPECT_EQ(value->data[0], 5);
  // All four bytes of each default ID word are equal, so one byte is enough to recognise it.
  EXPECT_EQ(value->data[4], 0x11);
  EXPECT_EQ(value->data[8], 0x22);
  EXPECT_NE(value->data[27], 0);  // a FILETIME of today
}

TEST_F(Orbello, NewDevicesAreNumberedAfterTheHighest) {
  struct Case {
    std::vector<std::pair<std::string, std::uint8_t>> existing;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{"0000000001", 0}, {"0000000002", 3}, {"0000000003", 255}}, 4},
  };
  for (const Case& c : cases) {
    // Removes the entries of the case before, the new device's own included; otherwise it would be
    // found again instead of numbered.
    fs::remove_all(root_);
    for (const auto& [name, number] : c.existing) store(name, entryBytes(number));
    backend_.devices.clear();
    add({0xAB, 0xCD, 0xEF, 0x01, 0x23});
    ASSERT_EQ(OLM_Init(count_), OLM_OK);
    const auto value = stored("ABCDEF0123");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data[0], c.expected);
    EXPECT_EQ(OLM_Exit(), OLM_OK);
  }
}

TEST_F(Orbello, RegistryNamesAreComparedWithoutCase) {
  store("abcdef0123", entryBytes(9));
  add({0xAB, 0xCD, 0xEF, 0x01, 0x23});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  auto key = registry::Key::createOrOpen("Software\\Norvik\\Orbello");
  // One value means that the lower-case entry was updated in place, keeping its 9 and gaining the
  // ID words, with no second entry under the upper-case name.
  EXPECT_EQ(key->info().values, 1u);
  EXPECT_EQ(key->value(0)->data[0], 9);
  EXPECT_EQ(key->value(0)->data[4], 0x11);
}

TEST_F(Orbello, RegistryFailureKeepsEnumerationOrder) {
  // A file where the key's folder should be.
  fs::create_directories(root_ / "registry" / "HKEY_CURRENT_USER" / "Software");
  std::ofstream(root_ / "registry" / "HKEY_CURRENT_USER" / "Software" / "Norvik") << "x";
  auto a = add({9, 9, 9, 9, 9});
  auto b = add({1, 1, 1, 1, 1});
  // The error is reported, but the library is initialised all the same: devices keep the order in
  // which they were added and are still told 1 and 2.
  EXPECT_EQ(OLM_Init(count_), OLM_REGISTRY_ERROR);
  EXPECT_EQ(deviceId(0), "0909090909");
  EXPECT_EQ(toldNumber(*a), 1);
  EXPECT_EQ(toldNumber(*b), 2);
  EXPECT_EQ(OLM_Exit(), OLM_OK);
}

TEST_F(Orbello, DevicesWithoutIdAreToldNumbersFromSeven) {
  auto silentA = add({0, 0, 0, 0, 0});
  // The device still streams counter reports, so the search for its ID runs out of reads instead
  // of waiting for ever. Its ID then stays all zeros.
  silentA->answersId = false;
  auto named = add({5, 5, 5, 5, 5});
  auto silentB = add({0, 0, 0, 0, 0});
  silentB->answersId = false;
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  ASSERT_EQ(count_, 3);
  EXPECT_EQ(toldNumber(*silentA), 7);
  EXPECT_EQ(toldNumber(*silentB), 8);
  // Both devices without an ID share this one entry name.
  const auto value = stored("0000000000");
  ASSERT_TRUE(value);
  // The named device's number is its public place.
  for (int i = 0; i < 3; ++i)
    if (deviceId(i) == "0505050505") {
      EXPECT_EQ(toldNumber(*named), i + 1);
    }
}

TEST_F(Orbello, IdReportAsTheLastOfTwoHundredReadsCounts) {
  auto late = add({7, 7, 7, 7, 7});
  late->reportsBeforeId = 199;
  auto later = add({8, 8, 8, 8, 8});
  later->reportsBeforeId = 200;
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  std::vector<std::string> ids{deviceId(0), deviceId(1)};
  // Sorted because only the set of IDs matters here. The second device's ID report would be read
  // 201, one too late, so it is left with zeros.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"0000000000", "0707070707"}));
}

TEST_F(Orbello, ValuesArePublishedByTheReader) {
  auto device = add({1, 2, 3, 4, 5});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  OLMDeviceValues values{};
  EXPECT_EQ(OLM_GetValues(-1, values), OLM_BAD_INDEX);
  EXPECT_EQ(OLM_GetValues(1, values), OLM_BAD_INDEX);
  // The device is already streaming counter reports; these do not count as data.
  EXPECT_EQ(OLM_GetValues(0, values), OLM_NO_DATA);

  device->queue(fake::dataReport(1, 0.8, 0.4, 0.2, {.buttons46 = 0x01}));
  ASSERT_EQ(pollValues(values, [](OLMErrorMessage r) { return r != OLM_NO_DATA; }), OLM_OK);
  EXPECT_DOUBLE_EQ(values.angles[0], 0.4);
  // The two lowest button bits change places: 0x01 in byte 46 is published as 0x02, and 0x02
  // further down as 0x01.
  EXPECT_EQ(values.buttons, 0x02u);

  // An analog report updates buttons and channels but not the angles.
  device->queue(fake::analogReport(2, {.buttons46 = 0x02}));
  // The result is OLM_OK already from the first report, so the poll watches the values instead.
  // They are filled in before the lambda runs.
  pollValues(values, [&](OLMErrorMessage) { return values.buttons == 0x01u; });
  EXPECT_EQ(values.buttons, 0x01u);
  EXPECT_DOUBLE_EQ(values.angles[0], 0.4);
}

TEST_F(Orbello, ReadErrorsStayUntilTheNextInit) {
  struct Case {
    std::uint32_t error;
    OLMErrorMessage expected;
  };
  for (const Case& c : {Case{31, OLM_READ_ERROR}, Case{1167, OLM_DEVICE_DISCONNECTED}}) {
    backend_.devices.clear();
    auto device = add({1, 2, 3, 4, 5});
    ASSERT_EQ(OLM_Init(count_), OLM_OK);
    // Set after OLM_Init, so that the error hits the reader thread and not the reads that look for
    // the ID.
    device->failReads(c.error, 1);
    OLMDeviceValues values{};
    EXPECT_EQ(pollValues(values, [](OLMErrorMessage r) { return r != OLM_NO_DATA; }), c.expected);
    device->queue(fake::dataReport(1, 0.1, 0.1, 0.1, {}));
    // An emptied queue shows that the reader went on reading after the error; the good report must
    // not clear it.
    ASSERT_TRUE(device->waitUntilDrained());
    EXPECT_EQ(OLM_GetValues(0, values), c.expected);
    EXPECT_EQ(OLM_Exit(), OLM_OK);
    ASSERT_EQ(OLM_Init(count_), OLM_OK);
    EXPECT_EQ(OLM_GetValues(0, values), OLM_NO_DATA);
    EXPECT_EQ(OLM_Exit(), OLM_OK);
  }
}

TEST_F(Orbello, ExitEndsAReaderWaitingOnASilentDevice) {
  auto device = add({1, 2, 3, 4, 5});
  // A read on a silent device ends only when a report is queued or its handle is cancelled, so the
  // test relies on Exit bringing that about.
  device->silent = true;  // after its ID report, nothing
  device->queue(fake::idReport(device->id, 1, 2));
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(OLM_Exit(), OLM_OK);
}

TEST_F(Orbello, ExitAsksForTheTextBeforeTheReaderEnds) {
  auto device = add({1, 2, 3, 4, 5});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(OLM_Exit(), OLM_OK);
  EXPECT_EQ(device->written().back()[1], '2');
  // The text is still readable after Exit, without the "-" that ended it.
  EXPECT_STREQ(orbello::library().texts[0].text, "Orbello");
}

TEST_F(Orbello, TextsAndVersion) {
  char text[64];
  std::memset(text, '#', sizeof text);
  OLM_GetDLLVersion(text);
  EXPECT_STREQ(text, "OrbelloMedicalHID.dll version 1.1.7");
  OLM_GetAboutString(text);
  EXPECT_EQ(std::strlen(text), 25u);
  EXPECT_EQ(OLM_GetDeviceDescription(0, text), OLM_NOT_INITIALIZED);
  EXPECT_EQ(OLM_GetDeviceID(0, text), OLM_NOT_INITIALIZED);
  short major = -1, minor = -1;
  OLM_GetDeviceVersion(0, &major, &minor);
  // Before OLM_Init the arguments stay as they were, which is how a caller can tell.
  EXPECT_EQ(major, -1);

  add({0xFE, 0xDC, 0xBA, 0x98, 0x76});
  ASSERT_EQ(OLM_Init(count_), OLM_OK);
  EXPECT_EQ(OLM_GetDeviceDescription(0, text), OLM_OK);
  EXPECT_STREQ(text, "OrbelloMedical");
  EXPECT_EQ(OLM_GetDeviceDescription(1, text), OLM_BAD_INDEX);
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(OLM_GetDeviceID(0, text), OLM_OK);
  // The explicit length 12 carries the comparison past the null: ten digits, the null, then a '#'
  // that must have survived.
  EXPECT_EQ(std::string(text, 12), std::string("FEDCBA9876\0#", 12));  // exactly 11 bytes
  OLM_GetDeviceVersion(0, &major, &minor);
  // The fake's default version 0x0203 splits into high byte 2 and low byte 3.
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 3);
}

}  // namespace
