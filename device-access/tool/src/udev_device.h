// A read-only view of the devices udev knows: each device is its /sys path and
// the udev properties the tool needs, copied out of libudev once, so that no
// libudev object outlives a call.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <string_view>

struct udev;
struct udev_device;
struct udev_enumerate;

namespace ud {

// Keys filled from libudev's own accessors rather than from properties.
inline constexpr std::string_view devname = "DEVNAME";
inline constexpr std::string_view devpath = "DEVPATH";
inline constexpr std::string_view subsystem = "SUBSYSTEM";
inline constexpr std::string_view devtype = "DEVTYPE";
inline constexpr std::string_view syspath = "SYSPATH";
inline constexpr std::string_view sysname = "SYSNAME";
inline constexpr std::string_view sysnum = "SYSNUM";
inline constexpr std::string_view parent = "PARENT";

struct device_t {
  std::string syspath;
  using map_t = std::map<std::string, std::string, std::less<>>;
  map_t properties;

  bool has(std::string_view name) const { return properties.find(name) != properties.end(); }
  // Raises "Property not found for device <syspath>: <name>".
  std::string const& property(std::string_view name) const;
  std::string optional_property(std::string_view name, std::string const& default_value) const;
};

// Takes the device and answers whether the walk goes on.
using device_callback_t = std::function<bool(device_t&&)>;

// Both the bus and the type of the classification rules are set.
bool is_classified(device_t const& device);

// Fills the properties; a key already present keeps its value.
void from_udev_device(udev_device* handle, device_t& device);
device_t device_from_syspath(udev* context, std::string const& syspath);
// The path is kept as given.
device_t from_sys_path(std::string const& syspath);
// The /sys path is the one libudev reports for the node.
device_t from_dev_path(std::string const& path);
bool test_sys_path(std::string const& syspath);

class enumerator_t {
 public:
  explicit enumerator_t(udev_enumerate* handle) : handle_(handle) {}
  enumerator_t(enumerator_t const&) = delete;
  enumerator_t& operator=(enumerator_t const&) = delete;
  ~enumerator_t();

  // Every device udev lists, in its order.
  void enumerate(device_callback_t const& callback) const;

 private:
  udev_enumerate* handle_;
};

void enumerate_devices(device_callback_t const& callback);
void enumerate_classified_devices(device_callback_t const& callback);
// The nearest classified ancestor (never the device itself), or "".
std::string classified_parent(std::string const& syspath);
// The same for a device just read, starting from its PARENT.
std::string classified_parent(device_t const& device);

// The nearest classified ancestors of many devices: what a walk has read of
// each device is noted, so an ancestor is read at most once (when the walk
// did not list it), not once for each of its descendants.
class ancestry_t {
 public:
  void note(device_t const& device);
  // As classified_parent of the device.
  std::string classified_parent(device_t const& device);

 private:
  struct known_t {
    bool classified;
    std::string parent;  // empty when none
  };
  known_t const& known(std::string const& syspath);

  std::unordered_map<std::string, known_t> known_;
};

}  // namespace ud
