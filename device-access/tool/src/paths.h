// Fixed paths that the commands hand to libZOLK++.
#pragma once

namespace paths {

inline constexpr char admin_configuration[] = "/etc/torvik/zolk-adm.conf";
inline constexpr char metadata[] = "/usr/lib/torvik/ZOLK/metadata.conf";
inline constexpr char classification_rules[] = "/lib/udev/rules.d/99-zolk-classification.rules";

}  // namespace paths
