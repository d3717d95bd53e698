/*
 * Imitates the log daemon's control socket on a background thread. The constructor listens at the
 * fixed path and starts serve(). serve() takes one client at a time and records its command line
 * under mutex_ for commands(). It then either sends the answer followed by the closing dot line,
 * or keeps the client open without answering. The destructor writes to the stop pipe to end
 * serve().
 */
#include "control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vlev_test {

ControlSocketStandIn::ControlSocketStandIn(std::optional<std::string> answer, size_t lifetime)
    : answer_(std::move(answer)), lifetime_(lifetime) {
  std::filesystem::create_directories(std::filesystem::path(kPath).parent_path());
  // Removes a socket file left by an earlier run, since bind fails while the path exists.
  unlink(kPath);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kPath, sizeof address.sun_path - 1);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
      pipe(stop_) != 0)
    throw std::runtime_error(std::string("cannot listen at ") + kPath + ": " + std::strerror(errno));
  // Started last, once every descriptor that serve() polls exists.
  thread_ = std::thread([this] { serve(); });
}

ControlSocketStandIn::~ControlSocketStandIn() {
  (void)!write(stop_[1], "s", 1);
  // Joined before the closes below, so serve() never polls or closes a descriptor already gone.
  thread_.join();
  close(stop_[0]);
  close(stop_[1]);
  // fd_ is -1 here when the lifetime ran out and serve() already closed it.
  if (fd_ >= 0) close(fd_);
  unlink(kPath);
}

std::vector<std::string> ControlSocketStandIn::commands() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commands_;
}

void ControlSocketStandIn::serve() {
  std::vector<int> silent;  // clients kept waiting for an answer that never comes
  while (true) {
    pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) break;
    // The stop pipe wins over a pending client, so the destructor never waits on another
    // connection.
    if (ready[1].revents) break;
    if (!ready[0].revents) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    char c;
    bool ended = false;
    while (read(client, &c, 1) == 1 && !(ended = c == '\n')) line += c;
    // A client that only connected (to learn who serves the socket) and
    // closed: as for the daemon, no command.
    if (!ended && line.empty()) {
      close(client);
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      commands_.push_back(line);
    }
    // An unanswered client stays open until serve() ends, so its read blocks until then. It does
    // not count against lifetime_.
    if (!answer_) {
      silent.push_back(client);
      continue;
    }
    const std::string reply = *answer_ + "\n.\n";
    (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
    // With lifetime 1, the first answered command closes the listening socket and serve() returns.
    if (--lifetime_ == 0) {
      // Gone: its socket refuses every connection from now on.
      close(fd_);
      fd_ = -1;
      break;
    }
  }
  for (const int client : silent) close(client);
}

}  // namespace vlev_test
