// A test peer started as a child process: it prints its port first and is
// stopped by its process id when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qarn_test {

class PeerProcess {
public:
    // Runs Debian's python3 on the script with the arguments.
    PeerProcess(const std::string& script, const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace qarn_test
