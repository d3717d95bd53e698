/*
 * Re-reads registry JSON text. One function renders it in styled form; the other unwraps a JSON
 * string document and passes any other text through unchanged.
 */
#include "styled_json.h"

#include "owned_text.h"

namespace velto::events::detail {

result<std::string> styled_json(const char *registry_text) {
  if (!registry_text) return error("failed to get JSON object");
  auto document = utils::json::parse_document(registry_text);
  if (!document) return error(std::move(document).error());
  return document->toStyledString();
}

std::string plain_text(const std::string &json_text) {
  auto document = utils::json::parse_document(json_text);
  if (document && document->isString()) return document->asString();
  return json_text;
}

}  // namespace velto::events::detail
