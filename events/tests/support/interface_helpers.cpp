/*
 * Helpers for the interface tests. StreamRecorder accepts one connection on a listening Unix
 * socket and returns everything the client wrote. GlibLogCapture swaps GLib's default log handler
 * for one that collects critical messages, and restores the old one when destroyed. drain()
 * empties a SyslogPeer, and expect_gerror() checks and frees a GError. interface_tree() builds the
 * settings tree those tests share.
 */
#include "interface_helpers.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <glib.h>
#include <gtest/gtest.h>

namespace vlev_test {

namespace {

// Binds a Unix socket of the given type at path and throws on failure. Any file already at path is
// removed first, so a stale socket does not make bind fail.
int bound_unix_socket(const std::string &path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field, so the zeroed struct keeps the path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
  return fd;
}

bool readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  // True only when poll reports the descriptor ready. A time-out gives 0 and an error gives -1,
  // and both read as false. A closed peer also counts as ready, and its read then returns 0.
  return poll(&pfd, 1, timeout_ms) == 1;
}

}  // namespace

StreamRecorder::StreamRecorder(const std::string &path)
    : fd_(bound_unix_socket(path, SOCK_STREAM)), path_(path) {
  // The backlog lets up to 8 connections wait before take() accepts them.
  if (listen(fd_, 8) != 0) throw std::runtime_error("cannot listen at " + path);
}

StreamRecorder::~StreamRecorder() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<std::string> StreamRecorder::take(int timeout_ms) {
  if (!readable(fd_, timeout_ms)) return std::nullopt;
  int client = accept(fd_, nullptr, nullptr);
  if (client < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  // Reading ends when the client closes (read gives 0) or when no bytes arrive for timeout_ms. A
  // client that stays connected without writing therefore ends take() after one time-out.
  while (readable(client, timeout_ms)) {
    ssize_t n = read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(client);
  return bytes;
}

namespace {

void record_message(const gchar *, GLogLevelFlags level, const gchar *message, gpointer data) {
  // Only messages with the critical bit are kept. Everything else reaching this handler is dropped
  // rather than printed, and a null message is kept as an empty string.
  if (level & G_LOG_LEVEL_CRITICAL)
    static_cast<std::vector<std::string> *>(data)->push_back(message ? message : "");
}

}  // namespace

GlibLogCapture::GlibLogCapture()
    : previous_(reinterpret_cast<void *>(g_log_set_default_handler(record_message, &criticals_))) {}

GlibLogCapture::~GlibLogCapture() {
  // Reinstalls the handler that was replaced, with null user data.
  g_log_set_default_handler(reinterpret_cast<GLogFunc>(previous_), nullptr);
}

}  // namespace vlev_test

namespace vlev_test {

std::vector<std::string> drain(SyslogPeer &peer) {
  std::vector<std::string> all;
  while (auto datagram = peer.receive()) all.push_back(*datagram);
  return all;
}

void expect_gerror(GError *error, GQuark domain, int code, const std::string &message) {
  // ASSERT returns from this function on null, so the later checks and g_error_free run only on a
  // real error.
  ASSERT_NE(error, nullptr) << message;
  EXPECT_EQ(error->domain, domain) << error->message;
  EXPECT_EQ(error->code, code) << error->message;
  // error->message is compared as text through std::string, not as a pointer.
  EXPECT_EQ(error->message, message);
  g_error_free(error);
}

void interface_tree(SettingsFixture &fx) {
  // The two custom events differ in how they are custom. "c1" is custom because its group carries
  // "is-custom", while "own" sits in a shipped group and carries the flag itself.
  fx.group("custom-events",
           R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .event("custom-events", "c1", R"({
        "message-params": {"message_id": "c1", "name_en": "C one", "name_ru": "Си один",
                           "type_en": "old"},
        "extend-message-params": {"a": {"key": ".veltoevents.a", "enabled": "1"},
                                  "type_en": {"key": ".veltoevents.type_en", "enabled": "1"}}})")
      .group("shipped",
             R"({"group-params": {"name_en": "Shipped", "name_ru": "Штатные"}})")
      .event("shipped", "s1", R"({
        "message-params": {"message_id": "s1", "name_en": "a/b", "name_ru": "Эс один"},
        "extend-message-params": {"a": {"key": ".veltoevents.a", "enabled": "1"}}})")
      .event("shipped", "s-off", R"({"enabled": "0",
        "message-params": {"message_id": "s_off", "name_en": "Off", "name_ru": "Выкл"}})")
      .event("shipped", "own", R"({"is-custom": "1", "message-type": "audit",
        "message-params": {"message_id": "own", "name_en": "Own", "name_ru": "Своё"},
        "extend-message-params": {"a": {"key": ".veltoevents.a", "enabled": "1"}}})")
      .group("loose")
      .event("loose", "stray", R"({"is-custom": "1",
        "message-params": {"message_id": "stray", "name_en": "Stray", "name_ru": "Бродяга"},
        "extend-message-params": {"a": {"key": ".veltoevents.a", "enabled": "1"}}})");
}

}  // namespace vlev_test
