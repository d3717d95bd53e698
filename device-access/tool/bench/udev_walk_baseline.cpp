// The bare udev walk: one context, every device read once with the fourteen
// properties the devices listings copy.
#include <libudev.h>

#include <cstdio>

namespace {

// Only whether each of these names is set is counted, never its value.
char const* const properties[] = {
    "ID_SERIAL",   "ID_SERIAL_SHORT",        "ID_VENDOR_ID", "ID_VENDOR", "ID_VENDOR_FROM_DATABASE",
    "ID_USB_VENDOR", "ID_MODEL_ID",          "ID_MODEL",     "ID_MODEL_FROM_DATABASE", "ID_USB_MODEL",
    "ZOLK_TYPE",   "ZOLK_BUS",               "ZOLK_DISPLAY", "ZOLK_TYPES",
};

}  // namespace

int main() {
  udev* context = udev_new();
  if (!context)
    return 1;
  udev_enumerate* enumeration = udev_enumerate_new(context);
  // Scanning fills the list with the syspath of each device found; a failed scan ends the program
  // with status 1.
  if (!enumeration || udev_enumerate_scan_devices(enumeration) < 0)
    return 1;
  unsigned devices = 0;
  unsigned found = 0;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
    // A listed device that cannot be opened by its syspath is skipped and left out of the device
    // count.
    udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
    if (!device)
      continue;
    ++devices;
    for (char const* name : properties)
      found += udev_device_get_property_value(device, name) != nullptr;
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumeration);
  udev_unref(context);
  std::printf("%u devices, %u properties\n", devices, found);
  return 0;
}
