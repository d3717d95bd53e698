// Text forms of the permission mode, the audit masks and the mandatory label.
#include <libintl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "zolk/errors.h"
#include "zolk/records.h"

namespace zolk {
namespace {

struct number_read_t {
  unsigned long value;
  char const* end;
};

// strtoul with overflow reported as "wrong value: <shown>".
number_read_t read_unsigned(char const* text, int base, std::string const& shown) {
  // strtoul sets errno only on failure, so it is cleared first; ULONG_MAX with ERANGE then means
  // overflow, not a stale value.
  errno = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, base);
  if (value == ULONG_MAX && errno == ERANGE)
    throw_error(gettext("wrong value"), shown);
  // end points at the first unread character, which callers check: '\0' after a whole number, ':'
  // between the audit masks.
  return {value, end};
}

// Runs a parse step; any failure comes out with the (translated) prefix in front.
template <typename Parse>
auto with_prefix(char const* prefix, Parse parse) {
  try {
    return parse();
  } catch (std::logic_error const& e) {
    throw_error(prefix, e.what());
  }
}

std::string hex(std::uint32_t value) {
  char buffer[16];
  // "0x" plus at most eight hex digits and the terminator fit in 16 bytes.
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace

std::string device_mode_to_string(std::uint32_t mode) {
  char buffer[16];
  // Mode 0755 gives "755"; mode 5 gives "005".
  std::snprintf(buffer, sizeof buffer, "%03o", static_cast<unsigned>(mode));
  return buffer;
}

std::uint32_t device_mode_from_string(std::string const& text) {
  return with_prefix(gettext("Unable to parse mode value"), [&] {
    // In base 8, "644" gives 0644 (420); "64x" stops at 'x' and is refused as invalid format.
    number_read_t number = read_unsigned(text.c_str(), 8, text);
    if (*number.end != '\0')
      throw_error(gettext("invalid format"), text);
    auto mode = static_cast<std::uint32_t>(number.value);
    // "1000" reads as 01000, above 0777, and is refused.
    if (mode > 0777)
      throw_error(gettext("invalid value"), text);
    return mode;
  });
}

std::string device_audit_to_string(torvik_audit_t const& audit) {
  // Success 3 and fail 16 give "0x3:0x10", which device_audit_from_string reads back.
  return hex(audit.success) + ":" + hex(audit.fail);
}

torvik_audit_t device_audit_from_string(std::string const& text) {
  return with_prefix(gettext("Unable to parse audit value"), [&] {
    // Base 0 lets each half be hex with "0x", octal with a leading 0, or decimal, so "0x10:010"
    // gives 16 and 8.
    number_read_t success = read_unsigned(text.c_str(), 0, text);
    if (*success.end != ':')
      throw_error(gettext("invalid format"), text);
    char const* rest = success.end + 1;
    number_read_t fail = read_unsigned(rest, 0, rest);
    if (*fail.end != '\0')
      throw_error(gettext("invalid format"), text);
    return torvik_audit_t{static_cast<std::uint32_t>(success.value),
                          static_cast<std::uint32_t>(fail.value)};
  });
}

std::string device_kmrl_to_string(KMR_LABEL_T const* label) {
  // The text is released with std::free on return, after being copied into the returned string.
  std::unique_ptr<char, decltype(&std::free)> text(kmrl_get_text(label, 1), &std::free);
  if (!text)
    throw_error("kmrl_get_text() failed");
  return text.get();
}

KMR_LABEL_T* device_kmrl_from_string(std::string const& text) {
  KMR_LABEL_T* label = kmrl_get_from_text(text.c_str());
  // A null result is raised with the text that failed to parse.
  if (!label)
    throw_error("kmrl_get_from_text() failed", text);
  return label;
}

}  // namespace zolk
