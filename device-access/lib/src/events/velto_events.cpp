/*
 * Builds the error texts the events wrappers throw and gives the events library's resources
 * owners. Core keeps the result of the library's initialization, taken on the first instance()
 * call, and frees the library at exit only when that result was 0. RequiredParams and
 * ExtendedParams each allocate one record, throw ZOLK::Exception when allocation returns null, and
 * release the record on destruction.
 */
#include "velto_events.h"

#include <cstdlib>

#include "zolk/legacy.h"

namespace velto::events {

namespace details {

std::string api_error(std::string_view function) { return std::string(function) + "()"; }

std::string api_error(std::string_view function, int result) {
  return api_error(function) + ", " + std::to_string(result);
}

// For example event_error("f", "id", 5, ", x") gives f('id', x), 5, with extra inside the
// parentheses.
std::string event_error(std::string_view function, std::string_view id, int result, std::string_view extra) {
  std::string text(function);
  text.append("('").append(id).append("'").append(extra).append("), ").append(std::to_string(result));
  return text;
}

std::string parameter_error(std::string_view section, std::string_view parameter, std::string_view value) {
  std::string text(section);
  text.append("/").append(parameter).append("='").append(value).append("'");
  return text;
}

}  // namespace details

Core::Core() : result_(vlev_init()) {}

Core::~Core() {
  if (result_ == 0)
    vlev_free();
}

Core const& Core::instance() {
  static Core const core;
  return core;
}

// id_ is declared before params_, so it is already set when its c_str() is passed here.
RequiredParams::RequiredParams(std::string id)
    : id_(std::move(id)), params_(vlev_new_required_event_params(id_.c_str())) {
  if (!params_)
    throw ZOLK::Exception(details::api_error("vlev_new_required_event_params"));
}

RequiredParams::~RequiredParams() { std::free(params_); }

ExtendedParams::ExtendedParams() : params_(vlev_new_extended_event_params()) {
  if (!params_)
    throw ZOLK::Exception(details::api_error("vlev_new_extended_event_params"));
}

ExtendedParams::~ExtendedParams() { vlev_free_extended_params(params_); }

}  // namespace velto::events
