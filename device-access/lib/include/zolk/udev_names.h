// Names of the udev device properties that device access control reads and
// sets. The admin tool reads back exactly what the generated rules write, so
// both build these from this one header.
#pragma once

#include <string>
#include <string_view>

namespace zolk {

// "ENV{" name "}": how a udev rule text names a device property.
inline std::string udev_env(std::string_view name) {
  std::string text("ENV{");
  text.append(name).append("}");
  return text;
}

// The texts joined with ", " in container order.
template <typename Container>
std::string build_string_list(Container const& texts) {
  std::string joined;
  bool first = true;
  for (auto const& text : texts) {
    if (!first)
      joined += ", ";
    joined += text;
    first = false;
  }
  return joined;
}

namespace udev {

inline constexpr std::string_view id_serial = "ID_SERIAL";
inline constexpr std::string_view id_serial_short = "ID_SERIAL_SHORT";
inline constexpr std::string_view id_vendor_id = "ID_VENDOR_ID";
inline constexpr std::string_view id_vendor = "ID_VENDOR";
inline constexpr std::string_view id_vendor_from_database = "ID_VENDOR_FROM_DATABASE";
inline constexpr std::string_view id_usb_vendor = "ID_USB_VENDOR";
inline constexpr std::string_view id_model_id = "ID_MODEL_ID";
inline constexpr std::string_view id_model = "ID_MODEL";
inline constexpr std::string_view id_model_from_database = "ID_MODEL_FROM_DATABASE";
inline constexpr std::string_view id_usb_model = "ID_USB_MODEL";
inline constexpr std::string_view zolk_type = "ZOLK_TYPE";
inline constexpr std::string_view zolk_types = "ZOLK_TYPES";
inline constexpr std::string_view zolk_has_type = "ZOLK_HAS_TYPE";
inline constexpr std::string_view zolk_bus = "ZOLK_BUS";
inline constexpr std::string_view zolk_tunable = "ZOLK_TUNABLE";
inline constexpr std::string_view zolk_display = "ZOLK_DISPLAY";
inline constexpr std::string_view kmrl = "KMRL";
inline constexpr std::string_view audit = "AUDIT";
inline constexpr std::string_view owner = "OWNER";
inline constexpr std::string_view group = "GROUP";
inline constexpr std::string_view mode = "MODE";
inline constexpr std::string_view zolk_owner = "ZOLK_OWNER";
inline constexpr std::string_view zolk_group = "ZOLK_GROUP";
inline constexpr std::string_view zolk_mode = "ZOLK_MODE";
inline constexpr std::string_view zolk_processed = "ZOLK_PROCESSED";
inline constexpr std::string_view zolk_target = "ZOLK_TARGET";

// The "ENV{...}" forms used in rule texts.
inline std::string const env_id_serial = udev_env(id_serial);
inline std::string const env_id_serial_short = udev_env(id_serial_short);
inline std::string const env_id_vendor_id = udev_env(id_vendor_id);
inline std::string const env_id_model_id = udev_env(id_model_id);
inline std::string const env_zolk_tunable = udev_env(zolk_tunable);
inline std::string const env_zolk_processed = udev_env(zolk_processed);
inline std::string const env_zolk_target = udev_env(zolk_target);
inline std::string const env_zolk_type = udev_env(zolk_type);
inline std::string const env_zolk_types = udev_env(zolk_types);
inline std::string const env_zolk_has_type = udev_env(zolk_has_type);
inline std::string const env_zolk_bus = udev_env(zolk_bus);
inline std::string const env_zolk_owner = udev_env(zolk_owner);
inline std::string const env_zolk_group = udev_env(zolk_group);
inline std::string const env_zolk_mode = udev_env(zolk_mode);

}  // namespace udev

// Short keys of new-format rule expressions; "dev" names a device path on the
// admin tool's command line.
namespace keys {

inline constexpr std::string_view serial = "serial";
inline constexpr std::string_view vendor = "vendor";
inline constexpr std::string_view model = "model";
inline constexpr std::string_view type = "type";
inline constexpr std::string_view bus = "bus";
inline constexpr std::string_view dev = "dev";

}  // namespace keys
}  // namespace zolk
