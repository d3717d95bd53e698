// The record zolk-adm sends for an added rule, sent as libZOLK++ sends it:
//   road_sender define   defines zolk-device-added (as root, in the settings tree)
//   road_sender send N   sends it N times to the system log
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <veltoevents/veltoevents.h>

namespace {

struct Parameter {
  const char *name;
  const char *value;
};

// The thirteen parameters of one added rule, with texts of their kind.
constexpr Parameter kParameters[] = {
    {"path", "/etc/torvik/ZOLK/devices.cfg"}, {"user", "root"},
    {"obj", "0:0:0x0:0x0"},                   {"zolk_name", "demo-stick"},
    {"uid", "0"},                             {"state", "enabled"},
    {"zolk_expressions", "serial==4C530001"}, {"zolk_audit", "0x0:0x0"},
    {"exe", "/usr/bin/zolk-adm"},             {"success", "1"},
    {"unixtime", "1797103223"},               {"zolk_access", "root:root:660"},
    {"zolk_access_rules", ""},
};

int usage() {
  std::fputs("usage: road_sender define | send COUNT\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  VlevRequiredEventParams *required = vlev_new_required_event_params2(
      "zolk-device-added", "A new device has been registered",
      "Зарегистрировано новое устройство", -1, -1);
  VlevExtendedEventParams *extended = vlev_new_extended_event_params();
  for (const Parameter &p : kParameters) vlev_set_extended_param(extended, p.name, p.value);
  int rc = 0;
  if (std::strcmp(argv[1], "define") == 0 && argc == 2) {
    rc = vlev_create_event_ex(required, extended) < 0 ? 1 : 0;
  } else if (std::strcmp(argv[1], "send") == 0 && argc == 3) {
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count && rc == 0; ++i)
      rc = vlev_register_event_ex(required, extended) < 0 ? 1 : 0;
  } else {
    rc = usage();
  }
  vlev_free_extended_params(extended);
  std::free(required);
  return rc;
}
