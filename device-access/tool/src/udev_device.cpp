/*
 * Reads devices from libudev into device_t values. Each lookup opens a udev context held by
 * context_t and gets a udev_device held by device_handle_t; from_udev_device copies seven fixed
 * keys, a fixed set of properties and the parent's syspath into the map, and then both handles are
 * released. Enumeration scans the devices and reads each listed syspath through the enumerator's
 * own context, stopping when the callback answers false. ancestry_t keeps each syspath's
 * classified flag and parent, so a walk up to the nearest classified ancestor reads an ancestor
 * that was not listed only once.
 */
#include "udev_device.h"

#include <libintl.h>
#include <libudev.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <zolk/zolk.h>

namespace ud {
namespace {

// Deleters for unique_ptr, so every exit path drops the libudev reference with the matching unref
// call.
struct context_release_t {
  void operator()(udev* context) const { udev_unref(context); }
};
struct device_release_t {
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

using context_t = std::unique_ptr<udev, context_release_t>;
using device_handle_t = std::unique_ptr<udev_device, device_release_t>;

context_t open_context() {
  context_t context(udev_new());
  if (!context)
    throw_error(gettext("Failed to create udev context"));
  return context;
}

std::string error_text() { return std::strerror(errno); }

// A null from an accessor becomes an empty string, since a std::string cannot be built from a null
// pointer.
std::string text_or_empty(char const* text) { return text ? text : ""; }

using accessor_t = char const* (*)(udev_device*);

struct fixed_key_t {
  std::string_view key;
  accessor_t accessor;
};

// Every device gets all seven of these keys, with an empty value where libudev's accessor gives
// null.
constexpr std::array<fixed_key_t, 7> fixed_keys{{
    {devname, udev_device_get_devnode},
    {devpath, udev_device_get_devpath},
    {subsystem, udev_device_get_subsystem},
    {devtype, udev_device_get_devtype},
    {syspath, udev_device_get_syspath},
    {sysname, udev_device_get_sysname},
    {sysnum, udev_device_get_sysnum},
}};

// Only these properties are copied, and only when set, so has() tells a missing property from an
// empty one.
constexpr std::array<std::string_view, 14> copied_properties{
    zolk::udev::id_serial,        zolk::udev::id_serial_short,        zolk::udev::id_vendor_id,
    zolk::udev::id_vendor,        zolk::udev::id_vendor_from_database, zolk::udev::id_usb_vendor,
    zolk::udev::id_model_id,      zolk::udev::id_model,               zolk::udev::id_model_from_database,
    zolk::udev::id_usb_model,     zolk::udev::zolk_type,              zolk::udev::zolk_bus,
    zolk::udev::zolk_display,     zolk::udev::zolk_types,
};

void enumerate_filtered(device_callback_t const& callback, bool classified_only) {
  context_t context = open_context();
  // The enumerator is declared after the context, so it is released before the context.
  udev_enumerate* handle = udev_enumerate_new(context.get());
  if (!handle)
    throw_error(gettext("Failed to create udev enumerator"));
  enumerator_t const enumerator(handle);
  if (!classified_only)
    return enumerator.enumerate(callback);
  // A device that is not classified answers true without reaching the callback, so the walk goes
  // on; for a classified device, the callback's answer decides.
  enumerator.enumerate([&](device_t&& device) { return !is_classified(device) || callback(std::move(device)); });
}

device_t read_in_own_context(std::string const& syspath) {
  context_t context = open_context();
  return device_from_syspath(context.get(), syspath);
}

}  // namespace

std::string const& device_t::property(std::string_view name) const {
  auto found = properties.find(name);
  if (found == properties.end())
    throw_file_error(gettext("Property not found for device"), syspath, name);
  return found->second;
}

std::string device_t::optional_property(std::string_view name, std::string const& default_value) const {
  auto found = properties.find(name);
  return found == properties.end() ? default_value : found->second;
}

bool is_classified(device_t const& device) {
  return device.has(zolk::udev::zolk_bus) && device.has(zolk::udev::zolk_type);
}

void from_udev_device(udev_device* handle, device_t& device) {
  auto& properties = device.properties;
  for (auto const& [key, accessor] : fixed_keys)
    properties.emplace(key, text_or_empty(accessor(handle)));
  for (std::string_view name : copied_properties)
    if (char const* value = udev_device_get_property_value(handle, std::string(name).c_str()))
      properties.emplace(name, value);
  // The parent belongs to its child and is not released here.
  if (udev_device* parent_handle = udev_device_get_parent(handle))
    properties.emplace(parent, text_or_empty(udev_device_get_syspath(parent_handle)));
}

device_t device_from_syspath(udev* context, std::string const& syspath) {
  device_handle_t handle(udev_device_new_from_syspath(context, syspath.c_str()));
  if (!handle)
    throw_file_error(gettext("Failed to get udev device from syspath"), syspath, error_text());
  // The syspath is stored as the caller wrote it, not as libudev normalises it.
  device_t device{syspath, {}};
  from_udev_device(handle.get(), device);
  return device;
}

device_t from_sys_path(std::string const& syspath) { return read_in_own_context(syspath); }

device_t from_dev_path(std::string const& path) {
  context_t context = open_context();
  // stat gives the device number and the node kind that libudev needs to find the device.
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0)
    throw_file_error("Unable to get file stat", path, error_text());
  // Any other kind of file passes 0, which libudev refuses.
  char kind = S_ISCHR(status.st_mode) ? 'c' : S_ISBLK(status.st_mode) ? 'b' : 0;
  device_handle_t handle(udev_device_new_from_devnum(context.get(), kind, status.st_rdev));
  if (!handle)
    throw_file_error(gettext("Failed to get udev device from devpath"), path, error_text());
  device_t device{text_or_empty(udev_device_get_syspath(handle.get())), {}};
  from_udev_device(handle.get(), device);
  return device;
}

bool test_sys_path(std::string const& syspath) {
  context_t context = open_context();
  // Only checks whether libudev resolves the path; no properties are read.
  device_handle_t handle(udev_device_new_from_syspath(context.get(), syspath.c_str()));
  return handle != nullptr;
}

enumerator_t::~enumerator_t() { udev_enumerate_unref(handle_); }

void enumerator_t::enumerate(device_callback_t const& callback) const {
  // The scan must run before the list is read.
  if (udev_enumerate_scan_devices(handle_) < 0)
    throw_error(gettext("Failed to enumerate devices"));
  // The enumerator's context serves every listed device, so no context is opened per device.
  udev* context = udev_enumerate_get_udev(handle_);
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(handle_); entry;
       entry = udev_list_entry_get_next(entry))
    if (!callback(device_from_syspath(context, udev_list_entry_get_name(entry))))
      return;
}

void enumerate_devices(device_callback_t const& callback) { enumerate_filtered(callback, false); }

void enumerate_classified_devices(device_callback_t const& callback) { enumerate_filtered(callback, true); }

std::string classified_parent(std::string const& syspath) { return classified_parent(read_in_own_context(syspath)); }

std::string classified_parent(device_t const& device) { return ancestry_t().classified_parent(device); }

void ancestry_t::note(device_t const& device) {
  // try_emplace keeps the first note of a syspath; later notes of the same path change nothing.
  known_.try_emplace(device.syspath, known_t{is_classified(device), device.optional_property(parent, "")});
}

ancestry_t::known_t const& ancestry_t::known(std::string const& syspath) {
  auto found = known_.find(syspath);
  // An ancestor the walk did not list is read once, in its own context, and noted under the same
  // path; at() then finds it.
  if (found == known_.end())
    note(read_in_own_context(syspath));
  return known_.at(syspath);
}

std::string ancestry_t::classified_parent(device_t const& device) {
  // The walk starts from PARENT, so the device itself is never returned. For example, if A's
  // parent B is not classified and B's parent C is, the result is C; an empty parent ends the walk
  // with "".
  std::string candidate = device.optional_property(parent, "");
  while (!candidate.empty()) {
    known_t const& ancestor = known(candidate);
    if (ancestor.classified)
      return candidate;
    candidate = ancestor.parent;
  }
  return {};
}

}  // namespace ud
