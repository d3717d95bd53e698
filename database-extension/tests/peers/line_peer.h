// The scripted signing-server peer of the line-protocol tests and what it
// read on each connection.
#pragma once

#include <string>

#include <velto_test/temp_dir.h>

#include "peer_process.h"

namespace qarn_test {

class LinePeer {
public:
    // `scripts` is the peer's JSON list of connection scripts.
    explicit LinePeer(const std::string& scripts);
    // "127.0.0.1:<port>"
    std::string address() const;
    std::string log(int connection) const;
    // What the peer read on a connection, once its side of it has ended: the
    // call may return before the peer has read a large text to its end.
    std::string whole_log(int connection) const;
    bool contacted(int connection) const;

private:
    velto_test::TempDir dir{"qarn-line-peer"};
    std::string script;
    PeerProcess process;
};

} // namespace qarn_test
