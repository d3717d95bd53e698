// A thin owning layer over the plain-function events interface.
#pragma once

#include <veltoevents/veltoevents.h>

#include <string>
#include <string_view>

#include "internal.h"

namespace velto::events {

namespace details {

// "name()" and "name(), result"
ZOLK_INTERNAL std::string api_error(std::string_view function);
ZOLK_INTERNAL std::string api_error(std::string_view function, int result);
// "name('id'extra), result"
ZOLK_INTERNAL std::string event_error(std::string_view function, std::string_view id, int result,
                                      std::string_view extra);
// "section/parameter='value'"
ZOLK_INTERNAL std::string parameter_error(std::string_view section, std::string_view parameter,
                                          std::string_view value);

}  // namespace details

// The process's one reference to the events registry, taken on the first
// report and given back at exit when it was taken.
class ZOLK_INTERNAL Core {
 public:
  static Core const& instance();
  int result() const { return result_; }
  ~Core();
  Core(Core const&) = delete;
  Core& operator=(Core const&) = delete;

 private:
  Core();
  int result_;
};

// A required-parameter record of one event id, released with free().
class ZOLK_INTERNAL RequiredParams {
 public:
  explicit RequiredParams(std::string id);
  ~RequiredParams();
  RequiredParams(RequiredParams const&) = delete;
  RequiredParams& operator=(RequiredParams const&) = delete;
  VlevRequiredEventParams* get() const { return params_; }
  std::string const& id() const { return id_; }

 private:
  std::string id_;
  VlevRequiredEventParams* params_;
};

// An extended-parameter record, released through the events library.
class ZOLK_INTERNAL ExtendedParams {
 public:
  ExtendedParams();
  ~ExtendedParams();
  ExtendedParams(ExtendedParams const&) = delete;
  ExtendedParams& operator=(ExtendedParams const&) = delete;
  VlevExtendedEventParams* get() const { return params_; }
  void set(char const* name, std::string const& value) const {
    vlev_set_extended_param(params_, name, value.c_str());
  }

 private:
  VlevExtendedEventParams* params_;
};

}  // namespace velto::events
