// The two plain entry points over the older interface.
#include "zolk/plain_entry_points.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "zolk/legacy_stores.h"

namespace {

using ZOLK::Dev;
using ZOLK::Exception;

// Base 0 reads "0755" as octal, "0x1f" as hex and anything else as decimal. Text that is not a
// number gives 0.
unsigned long long number(char const* text) { return std::strtoull(text, nullptr, 0); }

// Unknown keys are ignored. DEVEXPR and RULEXPR both add to the device's expressions, and a
// repeated key such as DEVNAME keeps the last value.
void apply_parameter(Dev& device, char const* name, char const* value) {
  std::string_view key(name);
  if (key == "DEVNAME")
    device.setName(value);
  else if (key == "DEVEXPR" || key == "RULEXPR")
    device.expressions().push_back(value);
  else if (key == "OWNER")
    device.setUser(value);
  else if (key == "GROUP")
    device.setGroup(value);
  else if (key == "MODE")
    device.setMode(static_cast<std::int32_t>(number(value)));
  else if (key == "MACLEVEL")
    device.setLev(static_cast<std::uint8_t>(number(value)));
  else if (key == "MACCAT")
    device.setCat(static_cast<std::uint64_t>(number(value)));
  else if (key == "AUDITSUCC")
    device.setSuccAudit(static_cast<std::uint32_t>(number(value)));
  else if (key == "AUDITFAIL")
    device.setFailAudit(static_cast<std::uint32_t>(number(value)));
}

// printf's %s must not get a null pointer, so null is shown as "(null)".
char const* shown(char const* text) { return text ? text : "(null)"; }

}  // namespace

// Builds the device from name and value pairs alone, with an empty rule map, so its match comes
// only from the given expressions. Exceptions are printed to stderr and turned into -1, so none
// crosses the C boundary. The qualifier is checked after the parameters, so a bad parameter is
// reported first.
extern "C" int generateUdevRule(const char* source, const char* qualifier, size_t count,
                                const zolk_udev_parameter_t* parameters) {
  try {
    if (!source)
      throw Exception("Source not specified");
    Dev device;
    device.setEnabled(true);
    for (size_t i = 0; i < count; ++i) {
      if (!parameters[i].name)
        throw Exception("Parameter name not specified");
      if (!parameters[i].value)
        throw Exception(std::string("Parameter value not specified for ") + parameters[i].name);
      apply_parameter(device, parameters[i].name, parameters[i].value);
    }
    if (!qualifier)
      throw Exception("Qualifier not specified");
    ZOLK::details::generateUdevRule(&device, ZOLK::rules_map_t{}, source, qualifier);
    return 0;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "Exception in generateUdevRule(%s, %s, %zu): %s\n", shown(source), shown(qualifier), count,
                 e.what());
    return -1;
  }
}

// Returns 0 on success and -1 after printing the error; a null source or name fails before
// anything is removed.
extern "C" int removeUdevRules(const char* source, const char* name) {
  try {
    if (!source)
      throw Exception("Source not specified");
    if (!name)
      throw Exception("Rule name not specified");
    ZOLK::removeUdevRules(source, name);
    return 0;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "Exception in removeUdevRule(%s, %s): %s\n", shown(source), shown(name), e.what());
    return -1;
  }
}
