#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"
#include "styled_json.h"

namespace velto::events::config {

group::group(std::string id) : id_(std::move(id)) {}

group::group(std::string id, localized_text description)
    : id_(std::move(id)), description_(std::move(description)) {}

result<std::string> group::to_json() const {
  return detail::styled_json(vlev_get_group_json(detail::core_text(id_)));
}

result<group> group::load(const std::string &id) {
  auto text = group(id).to_json();
  if (!text) return detail::error(std::move(text).error());
  auto document = utils::json::parse_document(*text);
  if (!document) return detail::error(std::move(document).error());
  const Json::Value &params = (*document)["group-params"];
  // A title that is no text (an object, an array) reads as empty: asString
  // would throw, and nothing here may raise.
  auto title = [&params](const char *name) {
    if (!params.isObject()) return std::string();
    const Json::Value &value = params[name];
    return value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
  };
  return group(id, localized_text(title("name_en"), title("name_ru")));
}

}  // namespace velto::events::config
