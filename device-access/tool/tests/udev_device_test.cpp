// The udev device model on in-process testbeds; the binary runs under
// umockdev-wrapper, which the tests check before they trust a testbed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <velto_test/temp_dir.h>

#include "raised_text.h"
#include "umockdev_testbed.h"
#include "udev_device.h"

namespace {

// Syspaths from the usb_devices.umockdev bed that UsbDevices loads. The stick's disk and partition
// lie under its interface and SCSI nodes, and the keyboard's event node lies under 1-2.
std::string const usb1 = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
std::string const stick = usb1 + "/1-1";
std::string const disk = stick + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
std::string const partition = disk + "/sdb1";
std::string const keyboard = usb1 + "/1-2/1-2:1.0/0003:2B3A:7A01.0001/input/input5/event5";

// The callback returns false once stop_after paths are held, which asks the walk to stop. The
// paths are sorted so the walk's order does not matter.
std::vector<std::string> walked(void (*walk)(ud::device_callback_t const&), std::size_t stop_after = 100) {
  std::vector<std::string> paths;
  walk([&](ud::device_t&& device) {
    paths.push_back(device.syspath);
    return paths.size() < stop_after;
  });
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(UsbDevices, RecordHoldsFixedKeysAndTheCopiedProperties) {
  ud::device_t const device = ud::from_sys_path(stick);
  EXPECT_EQ(device.syspath, stick);
  // The fixed keys come first, then the bed's udev properties, then PARENT, which holds the
  // parent's syspath.
  ud::device_t::map_t const expected{
      {"DEVNAME", "/dev/bus/usb/001/002"},
      {"DEVPATH", "/devices/pci0000:00/0000:00:14.0/usb1/1-1"},
      {"SUBSYSTEM", "usb"},
      {"DEVTYPE", "usb_device"},
      {"SYSPATH", stick},
      {"SYSNAME", "1-1"},
      {"SYSNUM", "1"},
      {"ID_SERIAL", "Kestrel_Flash_Drive_4C530001"},
      {"ID_SERIAL_SHORT", "4C530001"},
      {"ID_VENDOR_ID", "1f2e"},
      {"ID_VENDOR", "Kestrel"},
      {"ID_VENDOR_FROM_DATABASE", "Kestrel Devices"},
      {"ID_USB_VENDOR", "Kestrel"},
      {"ID_MODEL_ID", "3d4c"},
      {"ID_MODEL", "Flash_Drive"},
      {"ID_MODEL_FROM_DATABASE", "Flash Drive 16G"},
      {"ID_USB_MODEL", "Flash_Drive"},
      {"ZOLK_TYPE", "storage"},
      {"ZOLK_TYPES", ":storage"},
      {"ZOLK_BUS", "usb"},
      {"ZOLK_DISPLAY", "true"},
      {"PARENT", usb1},
  };
  EXPECT_EQ(device.properties, expected);  // ID_BUS is never copied

  // Without node, serial or parent in the bed: the fixed keys stay, empty.
  ud::device_t const hub = ud::from_sys_path(usb1);
  // These seven keys are present on every device read, even when the bed gives them no value.
  for (char const* key : {"DEVNAME", "DEVPATH", "SUBSYSTEM", "DEVTYPE", "SYSPATH", "SYSNAME", "SYSNUM"})
    EXPECT_TRUE(hub.has(key)) << key;
  EXPECT_EQ(hub.property("DEVNAME"), "");
  EXPECT_FALSE(hub.has("PARENT"));
  EXPECT_FALSE(hub.has("ID_SERIAL"));
  EXPECT_EQ(hub.optional_property("ID_SERIAL", "none"), "none");
  // property throws, naming the syspath and the key; optional_property gives the default instead.
  EXPECT_EQ(raised([&] { hub.property("ID_SERIAL"); }), "Property not found for device " + usb1 + ": ID_SERIAL");
}

TEST_F(UsbDevices, LookupsByNodeAndByPath) {
  // A node in /dev is found from its device file: the partition, whose PARENT is the disk.
  ud::device_t const by_node = ud::from_dev_path("/dev/sdb1");
  EXPECT_EQ(by_node.syspath, partition);
  EXPECT_EQ(by_node.property("DEVNAME"), "/dev/sdb1");
  EXPECT_EQ(by_node.property("PARENT"), disk);
  EXPECT_EQ(ud::from_dev_path("/dev/input/event5").property("ZOLK_TYPE"), "hid");

  // The path stays as given even where libudev resolves it.
  std::string const roundabout = usb1 + "/../usb1/1-1";
  ud::device_t const by_path = ud::from_sys_path(roundabout);
  EXPECT_EQ(by_path.syspath, roundabout);
  EXPECT_EQ(by_path.property("ID_SERIAL_SHORT"), "4C530001");

  EXPECT_TRUE(ud::test_sys_path(keyboard));
  EXPECT_FALSE(ud::test_sys_path(usb1 + "/9-9"));
}

TEST_F(UsbDevices, LookupFailures) {
  // A folder of its own, removed afterwards: nothing left for the next run.
  velto_test::TempDir const temp("zolk-adm-lookup");
  std::string const& folder = temp.path();
  std::string const file = temp.write("regular-file", "x");
  struct failure_t {
    std::function<void()> lookup;
    std::string error;
  };
  // A regular file or a folder is refused as "Invalid argument", a missing path fails at stat, and
  // /dev/null, which is not in the bed, gives "No such device". classified_parent fails with the
  // same message as from_sys_path.
  failure_t const failures[] = {
      {[&] { ud::from_dev_path(file); }, "Failed to get udev device from devpath " + file + ": Invalid argument"},
      {[&] { ud::from_dev_path(folder); }, "Failed to get udev device from devpath " + folder + ": Invalid argument"},
      {[&] { ud::from_dev_path(file + ".missing"); },
       "Unable to get file stat " + file + ".missing: No such file or directory"},
      {[] { ud::from_dev_path("/dev/null"); }, "Failed to get udev device from devpath /dev/null: No such device"},
      {[] { ud::from_sys_path(usb1 + "/9-9"); },
       "Failed to get udev device from syspath " + usb1 + "/9-9: No such device"},
      {[] { ud::classified_parent(usb1 + "/9-9"); },
       "Failed to get udev device from syspath " + usb1 + "/9-9: No such device"},
  };
  for (auto const& f : failures)
    EXPECT_EQ(raised(f.lookup), f.error);
}

TEST_F(UsbDevices, Walks) {
  // The classified walk leaves out the partition.
  EXPECT_EQ(walked(ud::enumerate_devices), (std::vector<std::string>{usb1, stick, disk, partition, keyboard}));
  EXPECT_EQ(walked(ud::enumerate_classified_devices), (std::vector<std::string>{usb1, stick, disk, keyboard}));
  // Stopping early is kept to: the walk makes no more calls after the callback returns false.
  EXPECT_EQ(walked(ud::enumerate_devices, 1).size(), 1u);
  EXPECT_EQ(walked(ud::enumerate_classified_devices, 2).size(), 2u);
}

TEST_F(UsbDevices, ClassifiedParent) {
  // The nearest classified ancestor, not the direct parent: from the disk the interface and SCSI
  // nodes are skipped up to the stick. From the keyboard's event node the answer is the hub. The
  // hub has none, which gives an empty string.
  EXPECT_EQ(ud::classified_parent(partition), disk);
  EXPECT_EQ(ud::classified_parent(disk), stick);
  EXPECT_EQ(ud::classified_parent(keyboard), usb1);
  EXPECT_EQ(ud::classified_parent(usb1), "");
  // A device already read gives the same answer.
  EXPECT_EQ(ud::classified_parent(ud::from_sys_path(partition)), disk);
  EXPECT_EQ(ud::classified_parent(ud::from_sys_path(usb1)), "");
}

// Ancestors found from what a walk noted, or read when not noted, are those
// classified_parent finds.
TEST_F(UsbDevices, AncestryAnswersAsClassifiedParent) {
  // noted records every device from the walk; unnoted, used below, has to read each ancestor it
  // needs.
  ud::ancestry_t noted;
  std::vector<ud::device_t> devices;
  ud::enumerate_devices([&](ud::device_t&& device) {
    noted.note(device);
    devices.push_back(std::move(device));
    return true;
  });
  // All five devices of the bed, the partition included.
  ASSERT_EQ(devices.size(), 5u);
  ud::ancestry_t unnoted;
  for (auto const& device : devices) {
    SCOPED_TRACE(device.syspath);
    std::string const expected = ud::classified_parent(device.syspath);
    EXPECT_EQ(noted.classified_parent(device), expected);
    EXPECT_EQ(unnoted.classified_parent(device), expected);
  }
  // A device read again after the walk is still answered by the notes, giving the disk.
  EXPECT_EQ(noted.classified_parent(ud::from_sys_path(partition)), disk);
}

TEST_F(Testbed, PartialClassification) {
  // bus0 has an empty ZOLK_BUS, mid has only ZOLK_TYPE, leaf has both, and a/b has neither; a
  // itself is not in the bed.
  load(
      "P: /devices/platform/bus0\n"
      "E: SUBSYSTEM=platform\n"
      "E: ZOLK_BUS=\n"
      "\n"
      "P: /devices/platform/bus0/mid\n"
      "E: SUBSYSTEM=platform\n"
      "E: ZOLK_TYPE=storage\n"
      "\n"
      "P: /devices/platform/bus0/mid/leaf\n"
      "E: SUBSYSTEM=platform\n"
      "E: ZOLK_BUS=usb\n"
      "E: ZOLK_TYPE=storage\n"
      "\n"
      "P: /devices/platform/bus0/mid/leaf/a/b\n"
      "E: SUBSYSTEM=platform\n");
  std::string const root = "/sys/devices/platform/bus0";
  ud::device_t const bus = ud::from_sys_path(root);
  // An empty value is still a present key: optional_property returns "" and not the default.
  EXPECT_EQ(bus.properties.count("ZOLK_BUS"), 1u);
  EXPECT_EQ(bus.optional_property("ZOLK_BUS", "default"), "");
  // Only both properties together classify a device.
  EXPECT_EQ(walked(ud::enumerate_classified_devices), (std::vector<std::string>{root + "/mid/leaf"}));
  // From a/b the nearest ancestor holding both properties is leaf. Above leaf, neither mid nor
  // bus0 qualifies, so leaf gets an empty answer.
  EXPECT_EQ(ud::classified_parent(root + "/mid/leaf/a/b"), root + "/mid/leaf");
  EXPECT_EQ(ud::classified_parent(root + "/mid/leaf"), "");
}

}  // namespace
