/*
 * Finds the translation files of a configuration file and localizes its texts. The constructor
 * builds candidate paths from the message locale and loads each one that exists, from the most
 * specific to English. localize then looks up an "@key" text in the "text" group of each loaded
 * file in that order, and the first file that has the key wins.
 */
#include <libintl.h>
#include <sys/stat.h>

#include <clocale>

#include "translation_files.h"
#include "zolk/config_utils.h"
#include "zolk/errors.h"

namespace zolk {

namespace i18n {

std::vector<std::string> translation_candidates(std::string_view path, std::string_view locale_name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    throw_error(gettext("invalid argument"), path);
  std::string prefix(path.substr(0, slash));
  prefix.append("/locales/").append(path.substr(slash + 1)).append(".");

  // For a path ending "/a/conf" and locale "ru_RU.UTF-8", the candidates are
  // "/a/locales/conf.ru_RU", "conf.ru" and "conf.en". The locale "C" gives "conf.C" and "conf.en".
  std::string_view name = locale_name.substr(0, locale_name.find('.'));
  std::vector<std::string> candidates{prefix + std::string(name)};
  if (std::size_t underscore = name.find('_'); underscore != std::string_view::npos)
    candidates.push_back(prefix + std::string(name.substr(0, underscore)));
  candidates.push_back(prefix + "en");
  return candidates;
}

}  // namespace i18n

namespace {

// The language of the process's messages, as set by setlocale or by
// std::locale::global with a named locale.
std::string current_locale_name() {
  char const* name = std::setlocale(LC_MESSAGES, nullptr);
  return name ? name : "C";
}

bool readable_status(std::string const& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

config_i18n_helper_t::config_i18n_helper_t(char const* path) {
  for (auto const& candidate : i18n::translation_candidates(path, current_locale_name())) {
    if (!readable_status(candidate))
      continue;
    auto config = std::make_unique<libconfig::Config>();
    utils::load(*config, candidate);
    translations_.push_back(std::move(config));
  }
}

std::string config_i18n_helper_t::localize(std::string const& text) const {
  // Texts without a leading "@" are returned unchanged; "@title" is looked up as the key "title".
  if (text.empty() || text.front() != '@')
    return text;
  std::string key = text.substr(1);
  for (auto const& config : translations_) {
    libconfig::Setting const& root = config->getRoot();
    if (!root.exists("text"))
      continue;
    libconfig::Setting const& texts = root["text"];
    if (texts.isGroup() && texts.exists(key))
      return utils::mandatory_string(texts, key);
  }
  // A key found in no file comes back marked as "?@key?", so the gap shows in the output.
  return "?" + text + "?";
}

}  // namespace zolk
