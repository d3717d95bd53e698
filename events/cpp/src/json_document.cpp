/*
 * Parses a text into a JSON value with the JSON library's reader. Both the reader's error text and
 * any thrown exception's message become the error side of the result, so a caller never sees an
 * exception.
 */
#include <exception>
#include <memory>

#include <json/reader.h>

#include <velto/events.hpp>

namespace velto::events::utils::json {

result<Json::Value> parse_document(const std::string &text) {
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return value;
    return unexpected<std::string>(errors);
  } catch (const std::exception &e) {
    return unexpected<std::string>(e.what());
  }
}

}  // namespace velto::events::utils::json
