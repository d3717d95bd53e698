// Helpers of the interface tests: the log daemon's control socket, every
// datagram a system-log peer receives, and a recorder of GLib criticals.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vlev_test {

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

#include <glib.h>

#include "peers.h"
#include "settings_fixture.h"

namespace vlev_test {

// Expects error to be set with that domain, code and message; frees it.
// Every datagram that arrives until the peer's time-out passes with none.
std::vector<std::string> drain(SyslogPeer &peer);

void expect_gerror(GError *error, GQuark domain, int code, const std::string &message);

// The tree the interface tests share:
//   custom-events (custom group "Custom"/"Свои") holding "c1": custom by its
//     group, declares "a" and "type_en", message-params with "type_en": "old";
//   shipped (group "Shipped"/"Штатные") holding "s1" (declares "a") and
//     "s-off" (shipped disabled), and "own", custom by its "is-custom";
//   loose: a directory without group file holding "stray" ("is-custom").
void interface_tree(SettingsFixture &fx);

}  // namespace vlev_test
