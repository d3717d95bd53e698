#include "syslog_ng_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <veltoevents/config.h>

namespace vlev {

namespace {

constexpr char kReload[] = "RELOAD\n";

bool fail(int fd, GError **error, const char *format) {
  int saved = errno;
  if (fd >= 0) close(fd);
  g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, format, g_strerror(saved));
  return false;
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool request_syslog_ng_reload(GError **error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fd, error, "failed to create socket: %s");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSyslogNgControlSocket, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return fail(fd, error, "failed to connect to syslog-ng control socket: %s");
  if (!write_all(fd, kReload, sizeof kReload - 1))
    return fail(fd, error, "failed to send reload command: %s");
  close(fd);
  return true;
}

}  // namespace vlev
