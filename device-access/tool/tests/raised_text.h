// The text a step raises, for tests of error messages.
#pragma once

#include <exception>
#include <functional>
#include <string>

// The exception's text, or "" when the step passes.
inline std::string raised(std::function<void()> const& step) {
  try {
    step();
  } catch (std::exception const& e) {
    return e.what();
  }
  return "";
}
