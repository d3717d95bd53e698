// What the device access control events stand on: the audit-mask text, the
// identity of the acting process, value escaping and list joining.
#pragma once

#include <torvik-aud.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace audit {

// Raises ZOLK::Exception with the system's text for errno.
[[noreturn]] ZOLK_INTERNAL void throw_errno();

// Holds the audit library's context from the first successful aud_init to exit.
class ZOLK_INTERNAL Decorator {
 public:
  Decorator() = default;
  ~Decorator();
  Decorator(Decorator const&) = delete;
  Decorator& operator=(Decorator const&) = delete;
  aud_ctx_t*& context() { return context_; }

 private:
  aud_ctx_t* context_{nullptr};
};

class ZOLK_INTERNAL Audit {
 public:
  // The audit library's text of the two masks, after its first ":".
  static std::string to_text(std::uint32_t success, std::uint32_t fail);

  // Deletes an audit entry when it leaves scope, unless released.
  struct TemporaryEntry {
    bool released;
    aud_ctx_t*& context;
    aud_entry_t*& entry;
    ~TemporaryEntry() {
      if (!released)
        aud_delete_entry(context, entry);
    }
  };
};

ZOLK_INTERNAL std::string const& program_path();
ZOLK_INTERNAL std::int32_t login_uid();
ZOLK_INTERNAL std::int32_t acting_uid();
ZOLK_INTERNAL std::string const& user_name();

// The texts in order with the separator between them.
template <typename Texts>
std::string join(Texts const& texts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (auto const& text : texts) {
    if (!first)
      joined.append(separator);
    joined.append(text);
    first = false;
  }
  return joined;
}

namespace details {

// The login uid file's text as a uid: "4294967295\n" (unset) gives -1.
ZOLK_INTERNAL std::int32_t login_uid_from_text(std::string text);
// The acting uid given the login uid: the real uid when no login is recorded.
ZOLK_INTERNAL std::int32_t acting_uid_from(std::int32_t login_uid);
// The password database's name of a uid; raises "unable to get user name: ...".
ZOLK_INTERNAL std::string user_name_of(std::int32_t uid);

}  // namespace details
}  // namespace audit
