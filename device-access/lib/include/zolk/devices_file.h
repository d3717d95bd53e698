// The devices file: every device access rule as one libconfig group.
#pragma once

#include <libconfig.h++>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records.h"

namespace zolk {

inline constexpr char devices_file_path[] = "/etc/torvik/ZOLK/devices.cfg";

// Takes over one rule and answers whether to go on.
using device_consumer_t = std::function<bool(device_t&&)>;

device_t load_device(libconfig::Setting const& group);
device_t load_device(std::string const& name);
void load_devices(device_consumer_t const& consumer);
device_list_t load_devices();
// Writes the rule at the end of the file, replacing the named rule when
// replace is set, and reports the change.
void save_device(std::string const& name, device_t const& device, bool replace);
void remove_device(std::string const& name);

// The devices file read once for a change decided on its rules: a command
// that checks the saved rules and then saves or removes one reads and parses
// the file a single time. Takes the file's lock when made (as
// with_devices_file_locked) and holds it until destroyed, so the change is
// written over the file it was decided on. Reading fails as load_devices
// does.
class devices_store_t {
 public:
  devices_store_t();
  ~devices_store_t();
  devices_store_t(devices_store_t const&) = delete;
  devices_store_t& operator=(devices_store_t const&) = delete;

  // Every rule in file order, normalised as load_devices hands them out;
  // after a change, the rules of the file as written. The list lives until
  // the store's next change.
  device_list_t const& devices();
  // As save_device and remove_device, on the file as read: the whole file
  // is written, the change reported. After a failure the store reads the
  // file again on its next use.
  void save_device(std::string const& name, device_t const& device, bool replace);
  void remove_device(std::string const& name);

 private:
  struct state_t;
  std::unique_ptr<state_t> state_;
};

// Runs the change while this thread holds the devices file's lock
// ("devices.cfg.lock" beside it, made with mode 0600): a caller that reads
// the rules, checks them and saves holds it across all three, so that a
// second process changing the file waits for the whole change.
// save_device and remove_device take the lock themselves and do not wait
// for it again inside. A caller that needs the admin configuration's lock
// as well takes that one first (with_configuration_locked).
void with_devices_file_locked(std::function<void()> const& change);

void normalize_device(device_t& device);
// Without empty texts and repeats; the first occurrence keeps its place.
std::vector<std::string> normalized_expressions(std::vector<std::string> const& expressions);
bool can_be_converted_to_new_format(device_t const& device);
device_t convert_to_new_format(device_t const& device);

}  // namespace zolk
