#include <libintl.h>

#include "zolk/errors.h"
#include "zolk/records.h"

namespace zolk {

device_t const* lookup_optional_device(device_list_t const& devices, std::string_view name) {
  for (auto const& device : devices)
    if (device.name == name)
      return &device;
  return nullptr;
}

device_t const& lookup_device(device_list_t const& devices, std::string_view name) {
  if (device_t const* device = lookup_optional_device(devices, name))
    return *device;
  throw_error(gettext("rule not exists"), name);
}

// "Generic_Flash_Disk_0123ABC-0:0" gives "0123ABC": the text between the last
// "_" and the first "-" after it; anything else stays whole.
std::string udev_short_serial_from_serial(std::string const& serial) {
  std::size_t underscore = serial.rfind('_');
  if (underscore == std::string::npos || underscore + 1 == serial.size())
    return serial;
  std::size_t dash = serial.find('-', underscore + 1);
  if (dash == std::string::npos)
    return serial;
  return serial.substr(underscore + 1, dash - underscore - 1);
}

}  // namespace zolk
