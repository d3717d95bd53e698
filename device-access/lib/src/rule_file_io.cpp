#include "rule_file_io.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <velto/atomic_file.h>

#include "zolk/errors.h"

namespace zolk::files {
namespace {

// The folders udev's package makes and reads rules from. On a system
// without that package the writers make them alike (0755, whatever the
// umask), so a first commit succeeds; a file anywhere else keeps failing in
// a missing folder.
constexpr std::string_view rule_folders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d",
                                             "/usr/lib/udev/rules.d"};

// Makes the missing folders down to the file's folder when that is a rule
// folder; false when it is none or a folder could not be made.
bool make_rule_folder_of(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  if (slash == std::string::npos)
    return false;
  std::string_view const folder(path.data(), slash);
  if (std::find(std::begin(rule_folders), std::end(rule_folders), folder) == std::end(rule_folders))
    return false;
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string const part(folder.substr(0, end));
    if (::mkdir(part.c_str(), 0755) == 0)
      ::chmod(part.c_str(), 0755);
    else if (errno != EEXIST)
      return false;
    if (end == std::string_view::npos)
      return true;
  }
}

// udev reads rule files as root and runs what they say as root: any user
// may read them, none but root change them, whatever the umask or a wider
// mode of the file replaced.
constexpr mode_t rule_file_mode = 0644;

}  // namespace

void write_text_file(std::string const& path, std::string_view text) {
  auto result = velto_support::write_file_atomically(path, text, rule_file_mode);
  if (result.status == velto_support::atomic_write_result::cannot_open && result.error == ENOENT &&
      make_rule_folder_of(path))
    result = velto_support::write_file_atomically(path, text, rule_file_mode);
  if (result.ok())
    return;
  throw_file_error(result.status == velto_support::atomic_write_result::cannot_open ? "Unable to create file"
                                                                                     : "Unable to write file",
                   path, std::strerror(result.error));
}

std::optional<std::string> read_text_file(std::string const& path) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw_file_error(gettext("Can't read from file"), path, std::strerror(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t const n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int const error = errno;
      ::close(fd);
      throw_file_error(gettext("Can't read from file"), path, std::strerror(error));
    }
  }
  ::close(fd);
  return text;
}

void remove_tree(std::string const& path, std::string_view command) {
  if (path.empty())
    return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error)
    throw_error("Failed to execute", command);
}

}  // namespace zolk::files
