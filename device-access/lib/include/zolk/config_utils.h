// Thin layer over the configuration library through which the library touches
// its data files: configuration-library exceptions become the library's own
// error texts.
#pragma once

#include <libconfig.h++>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zolk::utils {

using string_list_t = std::vector<std::string>;

libconfig::Setting& load(libconfig::Config& config, std::string const& path);
// Writes the whole configuration to a temporary file beside the path and
// renames it over the path, so a failed write leaves the old file as it was
// (mode 0644, or less where the old file had less, whatever the umask;
// owners kept; a symlink at the path is followed).
void save(libconfig::Config& config, std::string const& path);
libconfig::Setting& add_section(libconfig::Config& config, std::string const& name);

libconfig::Setting& mandatory(libconfig::Setting& setting, std::string const& name);
libconfig::Setting const& mandatory(libconfig::Setting const& setting, std::string const& name);
libconfig::Setting& mandatory_section(libconfig::Setting& setting, std::string const& name);
libconfig::Setting const& mandatory_section(libconfig::Setting const& setting, std::string const& name);
libconfig::Setting& mandatory_section(libconfig::Config& config, std::string const& name);

bool value_exists(libconfig::Setting const& setting, std::string const& name);
bool section_exists(libconfig::Setting const& setting, std::string const& name);
bool section_exists(libconfig::Config const& config, std::string const& name);

std::string optional_string(libconfig::Setting const& setting, std::string const& name,
                            std::string const& fallback);
std::string mandatory_string(libconfig::Setting const& setting, std::string const& name);
bool optional_bool(libconfig::Setting const& setting, std::string const& name, bool fallback);
std::uint32_t optional_uint32(libconfig::Setting const& setting, std::string const& name,
                              std::uint32_t fallback);
std::uint32_t mandatory_uint32(libconfig::Setting const& setting, std::string const& name);
string_list_t optional_string_list(libconfig::Setting const& setting, std::string const& name);
string_list_t mandatory_string_list(libconfig::Setting const& setting, std::string const& name);

libconfig::Setting& set_string(libconfig::Setting& group, std::string const& name,
                               std::string const& value);
libconfig::Setting& set_bool(libconfig::Setting& group, std::string const& name, bool value);
libconfig::Setting& set_string_list(libconfig::Setting& group, std::string const& name,
                                    string_list_t const& values);

}  // namespace zolk::utils

namespace zolk {

// Resolves texts that begin with "@" through the translation files beside a
// data file ("<dir>/locales/<file>.<language>").
class config_i18n_helper_t {
 public:
  explicit config_i18n_helper_t(char const* path);
  std::string localize(std::string const& text) const;

 private:
  std::vector<std::unique_ptr<libconfig::Config>> translations_;
};

}  // namespace zolk
