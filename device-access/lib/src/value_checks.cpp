// Checks of the values an administrator gives for a rule.
#include <grp.h>
#include <libintl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "zolk/errors.h"
#include "zolk/heuristics.h"

namespace zolk {
namespace {

// Pair of messages for look_up: not_found is raised when the lookup succeeds but yields no entry,
// error when the lookup call itself returns a nonzero code.
struct lookup_texts_t {
  char const* not_found;
  char const* error;
};

// Runs a reentrant database lookup with a buffer that grows on ERANGE.
template <typename Entry, typename Lookup>
void look_up(std::string const& name, int size_name, Lookup lookup, lookup_texts_t texts) {
  // sysconf gives the suggested buffer size for this database; -1 means no size is given, so 16384
  // bytes is used as a start.
  long size = ::sysconf(size_name);
  std::vector<char> buffer(size == -1 ? 16384 : static_cast<std::size_t>(size));
  Entry entry{};
  Entry* found = nullptr;
  int error;
  // The reentrant lookups return ERANGE while the buffer is too small; each retry doubles it, for
  // example 16384 then 32768, until another code comes back.
  while ((error = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (error != 0)
    throw_error(texts.error, name);
  // A zero return with a null result pointer means the name is not in the database.
  if (!found)
    throw_error(texts.not_found, name);
}

// Checks a four-character hexadecimal ID and reraises any failure with prefix in front, so the
// message says which ID was wrong.
void validate_usb_id(std::string const& text, char const* prefix) {
  try {
    // The length is checked before parsing, so "12" or "12345" fail as "invalid format".
    if (text.size() != 4)
      throw_error(gettext("invalid format"), text);
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (value == ULONG_MAX && errno == ERANGE)
      throw_error(gettext("wrong value"), text);
    // A character that is not a hexadecimal digit, as in "12g4", stops strtoul before the end of
    // the text.
    if (*end != '\0')
      throw_error(gettext("invalid format"), text);
    // A signed text such as "-001" is accepted by strtoul and wraps to a large value; this
    // comparison turns it into "invalid value".
    if (static_cast<std::uint32_t>(value) > 0xFFFF)
      throw_error(gettext("invalid value"), text);
  } catch (std::logic_error const& e) {
    throw_error(prefix, e.what());
  }
}

}  // namespace

// Names that exist pass silently; otherwise "User not found" or "User lookup error" is raised with
// the name.
void validate_owner(std::string const& name) {
  look_up<passwd>(name, _SC_GETPW_R_SIZE_MAX, ::getpwnam_r,
                  {gettext("User not found"), gettext("User lookup error")});
}

void validate_group(std::string const& name) {
  look_up<group>(name, _SC_GETGR_R_SIZE_MAX, ::getgrnam_r,
                 {gettext("Group not found"), gettext("Group lookup error")});
}

void validate_vendor_id(std::string const& text) { validate_usb_id(text, gettext("Invalid Vendor ID value")); }

void validate_product_id(std::string const& text) { validate_usb_id(text, gettext("Invalid Product ID value")); }

}  // namespace zolk
