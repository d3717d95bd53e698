// libveltoevents-cpp: the events library as classes.
//
// Event types and groups come from the process-wide registry of the
// plain-function core, which an `environment` keeps initialised. Nothing
// here raises errors of its own: every failure is an error text in the
// result (`expected` or `optional_error`). Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <json/value.h>

struct VlevExtendedEventParams;

namespace velto {

// The error side of an `expected`, as std::unexpected.
template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  const E &error() const & { return error_; }
  E &&error() && { return std::move(error_); }

 private:
  E error_;
};

// A value or an error, as std::expected. It never makes a value of its own:
// there is no default constructor.
template <class T, class E>
class expected {
 public:
  expected(const T &value) : state_(std::in_place_index<0>, value) {}
  expected(T &&value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  expected(unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T &value() & { return std::get<0>(state_); }
  const T &value() const & { return std::get<0>(state_); }
  T &&value() && { return std::get<0>(std::move(state_)); }
  const E &error() const & { return std::get<1>(state_); }
  E &&error() && { return std::get<1>(std::move(state_)); }

  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

 private:
  std::variant<T, E> state_;
};

// A set of an enumeration's values as bits in one byte.
template <class Enum>
class flags {
 public:
  constexpr flags() noexcept = default;
  constexpr flags(Enum value) noexcept : bits_(static_cast<std::uint8_t>(value)) {}

  constexpr bool test(Enum value) const noexcept {
    return (bits_ & static_cast<std::uint8_t>(value)) != 0;
  }
  constexpr flags &set(Enum value) noexcept {
    bits_ = static_cast<std::uint8_t>(bits_ | static_cast<std::uint8_t>(value));
    return *this;
  }
  constexpr flags operator|(Enum value) const noexcept { return flags(*this).set(value); }
  constexpr std::uint8_t bits() const noexcept { return bits_; }

 private:
  std::uint8_t bits_ = 0;
};

namespace events {

// Empty on success, the error text on failure.
using optional_error = std::optional<std::string>;

template <class T>
using result = expected<T, std::string>;

// A system text (English) and a localized text (Russian).
class localized_text {
 public:
  localized_text() = default;
  localized_text(std::string system, std::string localized)
      : system_(std::move(system)), localized_(std::move(localized)) {}

  const std::string &system() const noexcept { return system_; }
  const std::string &localized() const noexcept { return localized_; }

 private:
  std::string system_;
  std::string localized_;
};

// Holds at most one reference of the registry and gives it back once.
class environment {
 public:
  // An environment holding the reference of a successful vlev_init, or
  // "failed to init the veltoevents library".
  static result<environment> create();

  // Calls vlev_init and holds a reference only when that succeeded.
  environment();
  environment(environment &&other) noexcept;
  environment &operator=(environment &&other) noexcept;
  environment(const environment &) = delete;
  environment &operator=(const environment &) = delete;
  ~environment();

  bool holds_reference() const noexcept { return holds_reference_; }

 private:
  struct held_reference {};
  explicit environment(held_reference) noexcept : holds_reference_(true) {}
  void release() noexcept;

  bool holds_reference_ = false;
};

namespace audit {

// One enumerator per audit event, named as the audit library names it.
enum class audit_id : int {
  open, create, exec, delete_, chmod, chown, mount, module,
  uid, gid, audit, acl, mac, cap, chroot, rename,
};

// Bit 1: successes are audited; bit 2: failures.
enum class audit_event_logging_mode : std::uint8_t {
  none = 0,
  success = 1,
  failure = 2,
  success_and_failure = 3,
};

struct audit_settings {
  audit_id event;
  std::uint8_t type;    // entry type of the audit database (4: default entry)
  std::string subject;  // user or group name; empty for the default entry
};

optional_error set_audit_logging_mode(const audit_settings &settings,
                                      audit_event_logging_mode mode);
result<audit_event_logging_mode> get_audit_logging_mode(const audit_settings &settings);

}  // namespace audit

namespace utils::json {

// The parsed document, or the reader's error messages.
result<Json::Value> parse_document(const std::string &text);

}  // namespace utils::json

// Shared data of the event builders; copies of a builder share one.
struct __event_impl {
  explicit __event_impl(std::string id);
  ~__event_impl();
  __event_impl(const __event_impl &) = delete;
  __event_impl &operator=(const __event_impl &) = delete;

  std::string id;
  std::string group_id;
  localized_text description;
  std::int32_t facility = -1;
  std::int32_t level = -1;
  VlevExtendedEventParams *extended_params;  // owned
  // Why the builder cannot be used (an extended parameter held a NUL, which
  // the core's texts cannot), or empty.
  std::string refused;
};

namespace config {

enum class load_options : std::uint8_t {
  none = 0,
  lazy = 1,  // load on first use: not implemented
};

class group {
 public:
  explicit group(std::string id);
  group(std::string id, localized_text description);

  const std::string &id() const noexcept { return id_; }
  localized_text description() const { return description_; }
  // The group's settings in the JSON library's styled form.
  result<std::string> to_json() const;

  static result<group> load(const std::string &id);

 private:
  std::string id_;
  localized_text description_;
};

class event {
 public:
  event(std::string id, bool enabled);

  const std::string &id() const noexcept { return id_; }
  std::string message_id() const { return message_id_; }
  localized_text description() const { return description_; }
  bool enabled() const noexcept { return enabled_; }
  bool is_custom() const noexcept { return custom_; }

  optional_error enable();
  optional_error disable();
  // JSON text of a member of the event's settings (override entry first).
  result<std::string> get_attribute(const std::string &section, const std::string &name) const;
  // The merged settings in the JSON library's styled form.
  result<std::string> to_json() const;

  static result<event> load(const std::string &id);

 private:
  event(std::string id, std::string message_id, localized_text description, bool enabled,
        bool custom);

  std::string id_;
  std::string message_id_;
  localized_text description_;
  bool enabled_ = false;
  bool custom_ = false;
};

// Builder of a new custom event type.
class custom_event {
 public:
  explicit custom_event(std::string id);

  custom_event &with_description(const localized_text &description);
  custom_event &with_group_id(const std::string &group_id);
  custom_event &with_extended_param(const std::string &name, const std::string &value);
  const std::string &id() const noexcept;
  const __event_impl &data() const noexcept { return *impl_; }

  // A builder with only the event's id, or "event is not custom".
  static result<custom_event> from_event(const event &source);

 private:
  std::shared_ptr<__event_impl> impl_;
};

// Builder of a new custom group.
class custom_group {
 public:
  explicit custom_group(std::string id);

  custom_group &with_description(const localized_text &description);
  const std::string &id() const noexcept { return id_; }
  const localized_text &description() const noexcept { return description_; }

 private:
  std::string id_;
  localized_text description_;
};

// A snapshot of the registry's groups and events; custom groups and events
// are created and deleted through it.
class configuration {
 public:
  using group_map = std::unordered_map<std::string, group>;
  using event_map = std::unordered_map<std::string, event>;

  configuration(group_map &&groups, event_map &&events, flags<load_options> options);

  static result<configuration> load(flags<load_options> options = {});

  std::vector<std::string> groups() const;
  std::vector<std::string> events() const;
  result<group> get_group(const std::string &id) const;
  result<event> get_event(const std::string &id) const;
  flags<load_options> options() const noexcept { return options_; }

  result<std::string> create_custom_group(const custom_group &builder);
  result<std::string> create_custom_event(const custom_event &builder);
  result<std::string> delete_custom_group(const std::string &id);
  result<std::string> delete_custom_event(const std::string &id);
  optional_error add_event_to_notifyrc(const std::string &id, const std::string &file) const;

 private:
  group_map groups_;
  event_map events_;
  flags<load_options> options_;
};

}  // namespace config

namespace journal {

// Builder of an event to be sent.
class event {
 public:
  explicit event(std::string id);

  event &with_name(const localized_text &name);
  event &with_facility(int facility);
  event &with_level(int level);
  event &with_extended_param(const std::string &name, const std::string &value);
  const __event_impl &data() const noexcept { return *impl_; }

 private:
  std::shared_ptr<__event_impl> impl_;
};

// Sends custom events through the registry's transport.
class journal {
 public:
  explicit journal(const config::configuration &configuration) noexcept
      : configuration_(configuration) {}

  optional_error register_event(const event &sent) const;

 private:
  const config::configuration &configuration_;
};

}  // namespace journal

}  // namespace events

}  // namespace velto
