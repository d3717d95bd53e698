#include "interface_helpers.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <glib.h>
#include <zmq.h>

namespace vlev_test {

namespace {

int bound_unix_socket(const std::string &path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
  return fd;
}

bool readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, timeout_ms) == 1;
}

}  // namespace

DatagramListener::DatagramListener(const std::string &path)
    : fd_(bound_unix_socket(path, SOCK_DGRAM)), path_(path) {}

DatagramListener::~DatagramListener() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<std::string> DatagramListener::receive(int timeout_ms) {
  if (!readable(fd_, timeout_ms)) return std::nullopt;
  char buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> DatagramListener::drain(int timeout_ms) {
  std::vector<std::string> all;
  while (auto datagram = receive(timeout_ms)) all.push_back(*datagram);
  return all;
}

StreamRecorder::StreamRecorder(const std::string &path)
    : fd_(bound_unix_socket(path, SOCK_STREAM)), path_(path) {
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
  while (readable(client, timeout_ms)) {
    ssize_t n = read(client, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(client);
  return bytes;
}

PullSocket::PullSocket(const std::string &endpoint) {
  ctx_ = zmq_ctx_new();
  socket_ = zmq_socket(ctx_, ZMQ_PULL);
  int linger = 0;
  zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger);
  if (zmq_bind(socket_, endpoint.c_str()) != 0)
    throw std::runtime_error("cannot bind " + endpoint + ": " + zmq_strerror(errno));
}

PullSocket::~PullSocket() {
  zmq_close(socket_);
  zmq_ctx_term(ctx_);
}

std::optional<std::string> PullSocket::receive(int timeout_ms) {
  zmq_setsockopt(socket_, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  zmq_msg_t message;
  zmq_msg_init(&message);
  std::optional<std::string> text;
  if (zmq_msg_recv(&message, socket_, 0) >= 0)
    text.emplace(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
  zmq_msg_close(&message);
  return text;
}

namespace {

void record_message(const gchar *, GLogLevelFlags level, const gchar *message, gpointer data) {
  if (level & G_LOG_LEVEL_CRITICAL)
    static_cast<std::vector<std::string> *>(data)->push_back(message ? message : "");
}

}  // namespace

GlibLogCapture::GlibLogCapture()
    : previous_(reinterpret_cast<void *>(g_log_set_default_handler(record_message, &criticals_))) {}

GlibLogCapture::~GlibLogCapture() {
  g_log_set_default_handler(reinterpret_cast<GLogFunc>(previous_), nullptr);
}

}  // namespace vlev_test

namespace vlev_test {

void interface_tree(SettingsFixture &fx) {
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
