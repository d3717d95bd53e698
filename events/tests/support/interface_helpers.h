// Helpers of the interface tests: peers that stand where the library's
// fixed sockets are (system log, log daemon control socket, events daemon),
// and a recorder of GLib criticals.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vlev_test {

// A datagram socket bound at a path (e.g. /dev/log inside the namespace).
class DatagramListener {
 public:
  explicit DatagramListener(const std::string &path);
  ~DatagramListener();
  DatagramListener(const DatagramListener &) = delete;
  DatagramListener &operator=(const DatagramListener &) = delete;

  // The next datagram, or nothing after timeout_ms.
  std::optional<std::string> receive(int timeout_ms = 2000);
  // Every datagram that arrives until none came for timeout_ms.
  std::vector<std::string> drain(int timeout_ms = 300);

 private:
  int fd_ = -1;
  std::string path_;
};

// A listening stream socket at a path that records what a client wrote.
class StreamRecorder {
 public:
  explicit StreamRecorder(const std::string &path);
  ~StreamRecorder();
  StreamRecorder(const StreamRecorder &) = delete;
  StreamRecorder &operator=(const StreamRecorder &) = delete;

  // Accepts one pending connection and reads it to its end; nothing when no
  // client connected within timeout_ms.
  std::optional<std::string> take(int timeout_ms = 2000);

 private:
  int fd_ = -1;
  std::string path_;
};

// A ZeroMQ PULL socket bound at an endpoint.
class PullSocket {
 public:
  explicit PullSocket(const std::string &endpoint);
  ~PullSocket();
  PullSocket(const PullSocket &) = delete;
  PullSocket &operator=(const PullSocket &) = delete;

  std::optional<std::string> receive(int timeout_ms = 2000);

 private:
  void *ctx_ = nullptr;
  void *socket_ = nullptr;
};

// Records GLib log messages (criticals included) while it lives, instead of
// printing them.
class GlibLogCapture {
 public:
  GlibLogCapture();
  ~GlibLogCapture();
  GlibLogCapture(const GlibLogCapture &) = delete;
  GlibLogCapture &operator=(const GlibLogCapture &) = delete;

  // Messages logged at the critical level, in order.
  const std::vector<std::string> &criticals() const { return criticals_; }

 private:
  std::vector<std::string> criticals_;
  void *previous_ = nullptr;  // the GLib default handler it replaced
};

}  // namespace vlev_test

#include "settings_fixture.h"

namespace vlev_test {

// The tree the interface tests share:
//   custom-events (custom group "Custom"/"Свои") holding "c1": custom by its
//     group, declares "a" and "type_en", message-params with "type_en": "old";
//   shipped (group "Shipped"/"Штатные") holding "s1" (declares "a") and
//     "s-off" (shipped disabled), and "own", custom by its "is-custom";
//   loose: a directory without group file holding "stray" ("is-custom").
void interface_tree(SettingsFixture &fx);

}  // namespace vlev_test
