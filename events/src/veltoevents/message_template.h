// What does not change between two events-daemon messages of one event, as
// JSON text produced once by the JSON library: the "MSG" key, the members
// of "message-params" and the group's titles. Kept per event until the
// registry changes, for the kTemplateCacheLimit events sent most recently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlev {

struct MessageTemplate {
  struct Member {
    std::string name;
    std::string key;    // the name as a JSON string
    std::string value;  // JSON text of the value
  };
  // What a message is built from each time comes first, side by side: a
  // cycle of many events touches little memory of each.
  std::string msg_key;  // "velto-<message-type>", quoted
  // The members joined as they stand when no extended parameter replaces
  // one: the parameters (a title of the same name in their place), then the
  // other titles present, in one text (titles_at splits them). Not usable
  // when a parameter is named "unique_id".
  std::string joined;
  size_t titles_at = 0;
  // Bit n set when an own name is n bytes long (n < 64), bit 63 for every
  // longer one: most names of extended parameters are answered by it alone.
  uint64_t own_name_lengths = 0;
  bool joinable = true;
  // Whether every text of the template is UTF-8 (checked once, not per
  // message).
  bool utf8 = true;
  // Set once the event was found registered as a custom event: sending it
  // again looks nothing up in the registry (until the registry changes).
  bool custom_checked = false;

  std::vector<Member> params;                    // "message-params", in order
  std::optional<std::string> type_ru, type_en;  // the group's titles (JSON text)
  // Names of the members the template writes itself: the parameters, the
  // titles present and "unique_id".
  std::vector<std::string> own_names;

  std::string_view params_text() const { return std::string_view(joined).substr(0, titles_at); }
  std::string_view titles_text() const { return std::string_view(joined).substr(titles_at); }
  bool writes(std::string_view name) const;
};

inline constexpr size_t kTemplateCacheLimit = 1024;

// The template of a registered event, or null when its merged view has no
// "message-params" object (such an answer is not kept). The event asked for
// last is answered without a lookup.
MessageTemplate *message_template(const char *id);
// Templates kept now (for the tests).
size_t message_template_cache_size();

}  // namespace vlev
