#include "zolk/config_utils.h"

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <velto/atomic_file.h>

#include "config_pieces.h"
#include "events/owed_reports.h"
#include "zolk/errors.h"

namespace zolk::utils {
namespace {

using libconfig::Setting;

[[noreturn]] void throw_required(std::string const& name) {
  throw_error(gettext("Required value not found"), name);
}

// Every store is read by any user's listing and changed by root alone,
// whatever the umask or a wider mode of the file it replaces.
constexpr mode_t store_mode = 0644;

// What a writer puts into a stream, as text in memory; a failure says its
// cause (memory), not the name of an exception.
std::string written_text(std::function<void(FILE*)> const& write) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* stream = ::open_memstream(&text, &size);
  if (!stream)
    throw std::system_error(errno, std::generic_category());
  write(stream);
  bool const made = std::fflush(stream) == 0 && !std::ferror(stream);
  int const error = errno;
  std::fclose(stream);
  std::unique_ptr<char, decltype(&std::free)> const owned(text, &std::free);
  if (!made)
    throw std::system_error(error != 0 ? error : ENOMEM, std::generic_category());
  return std::string(text ? text : "", size);
}

// The configuration library's own writer neither checks its writes nor keeps
// the old file: the text is made in memory and written whole, in place of
// the old file (owners kept, a symlink followed).
void write_whole(std::string_view whole, std::string const& path) {
  audit::saving_store(path, whole);
  auto const written = velto_support::write_file_atomically(path, whole, store_mode);
  // The cause (a full or read-only file system, a missing folder) is what
  // the administrator can act on.
  if (!written.ok())
    throw_file_error(gettext("Can't write file"), path, std::strerror(written.error != 0 ? written.error : EIO));
}

// A libconfig list or array; other members count as absent.
Setting const* list_member(Setting const& setting, std::string const& name) {
  if (!setting.isGroup() || !setting.exists(name))
    return nullptr;
  Setting const& member = setting[name.c_str()];
  return member.isList() || member.isArray() ? &member : nullptr;
}

string_list_t read_string_list(Setting const& list) {
  string_list_t texts;
  for (int i = 0; i < list.getLength(); ++i)
    texts.emplace_back(list[i].c_str());
  return texts;
}

template <typename Value>
bool lookup(Setting const& setting, std::string const& name, Value& value) {
  return setting.isGroup() && setting.lookupValue(name, value);
}

// Adds a new member (never replacing one) and fills it in.
template <typename Fill>
Setting& add_member(Setting& group, std::string const& name, Setting::Type type, Fill fill) {
  try {
    Setting& member = group.add(name, type);
    fill(member);
    return member;
  } catch (libconfig::ConfigException const&) {
    throw_set_value(name);
  }
}

}  // namespace

Setting& load(libconfig::Config& config, std::string const& path) {
  try {
    config.readFile(path.c_str());
  } catch (libconfig::FileIOException const&) {
    throw_file_error(gettext("Can't read from file"), path);
  } catch (libconfig::ParseException const& e) {
    // Where and why, as the configuration library found it: a file edited
    // by hand is mended at that line.
    throw_file_error(gettext("Can't parse file"), path,
                     "line " + std::to_string(e.getLine()) + ": " + e.getError());
  } catch (libconfig::SettingTypeException const&) {
    throw_file_error(gettext("Bad format of file"), path);
  }
  return config.getRoot();
}

namespace {

template <typename Make>
void save_text(Make make, std::string const& path) {
  std::string whole;
  try {
    whole = make();
  } catch (std::exception const& e) {
    throw_file_error(gettext("Can't write file"), path, e.what());
  }
  write_whole(whole, path);
}

}  // namespace

void save(libconfig::Config& config, std::string const& path) {
  save_text([&] { return written_text([&](FILE* stream) { config.write(stream); }); }, path);
}

// Made in one buffer of the file's size: growing it as a stream copies a
// large store over and over.
void save_pieces(config_pieces_t const& pieces, std::string const& path) {
  save_text(
      [&] {
        std::string whole;
        whole.reserve(pieces.text.size() + 4096);
        for (auto const& piece : pieces.pieces) {
          if (piece.changed)
            whole += written_text([&](FILE* stream) { piece.config->write(stream); });
          else
            whole.append(pieces.text, piece.start, piece.length);
        }
        return whole;
      },
      path);
}

Setting& add_section(libconfig::Config& config, std::string const& name) {
  return config.getRoot().add(name, Setting::TypeGroup);
}

Setting& mandatory(Setting& setting, std::string const& name) { return setting[name.c_str()]; }

Setting const& mandatory(Setting const& setting, std::string const& name) {
  return setting[name.c_str()];
}

Setting& mandatory_section(Setting& setting, std::string const& name) {
  return mandatory(setting, name);
}

Setting const& mandatory_section(Setting const& setting, std::string const& name) {
  return mandatory(setting, name);
}

Setting& mandatory_section(libconfig::Config& config, std::string const& name) {
  return mandatory(config.getRoot(), name);
}

bool value_exists(Setting const& setting, std::string const& name) { return setting.exists(name); }

bool section_exists(Setting const& setting, std::string const& name) { return setting.exists(name); }

bool section_exists(libconfig::Config const& config, std::string const& name) {
  return section_exists(config.getRoot(), name);
}

std::string optional_string(Setting const& setting, std::string const& name,
                            std::string const& fallback) {
  std::string value;
  return lookup(setting, name, value) ? value : fallback;
}

std::string mandatory_string(Setting const& setting, std::string const& name) {
  std::string value;
  if (!lookup(setting, name, value))
    throw_required(name);
  return value;
}

bool optional_bool(Setting const& setting, std::string const& name, bool fallback) {
  bool value = false;
  return lookup(setting, name, value) ? value : fallback;
}

std::uint32_t optional_uint32(Setting const& setting, std::string const& name,
                              std::uint32_t fallback) {
  unsigned int value = 0;
  return lookup(setting, name, value) ? value : fallback;
}

std::uint32_t mandatory_uint32(Setting const& setting, std::string const& name) {
  unsigned int value = 0;
  if (!lookup(setting, name, value))
    throw_required(name);
  return value;
}

string_list_t optional_string_list(Setting const& setting, std::string const& name) {
  Setting const* list = list_member(setting, name);
  return list ? read_string_list(*list) : string_list_t{};
}

string_list_t mandatory_string_list(Setting const& setting, std::string const& name) {
  Setting const* list = list_member(setting, name);
  if (!list)
    throw_required(name);
  return read_string_list(*list);
}

Setting& set_string(Setting& group, std::string const& name, std::string const& value) {
  return add_member(group, name, Setting::TypeString, [&](Setting& member) { member = value; });
}

Setting& set_bool(Setting& group, std::string const& name, bool value) {
  return add_member(group, name, Setting::TypeBoolean, [&](Setting& member) { member = value; });
}

Setting& set_string_list(Setting& group, std::string const& name, string_list_t const& values) {
  return add_member(group, name, Setting::TypeList, [&](Setting& member) {
    for (auto const& value : values)
      member.add(Setting::TypeString) = value;
  });
}

}  // namespace zolk::utils
