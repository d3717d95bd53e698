/*
 * Checks owner and group names one character at a time and turns the first name that fails into
 * the refusal text; an empty result means both names pass.
 */
#include "account_names.h"

namespace zolk {

bool plain_account_name(std::string const& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // "-" is allowed only after the first character, and "$" only as the last character of two or
    // more: "ab$" passes, "-ab" and "$" fail.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '@' || (c == '-' && i > 0) || (c == '$' && i + 1 == name.size() && i > 0);
    if (!plain)
      return false;
  }
  return true;
}

std::string account_names_refusal(std::string const& user, std::string const& group) {
  if (!plain_account_name(user))
    return "Invalid user name: " + user;
  if (!plain_account_name(group))
    return "Invalid group name: " + group;
  return {};
}

}  // namespace zolk
