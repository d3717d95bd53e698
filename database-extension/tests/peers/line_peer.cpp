/*
 * Runs the scripted line peer and reads what it recorded per connection. The constructor stores
 * the JSON scripts in a temporary directory and starts the peer with that file and the directory.
 * conn-<n>.log holds what was read on connection n, and conn-<n>.done marks that the peer's side
 * of it has ended, which whole_log waits for.
 */
#include "line_peer.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <velto_test/files.h>

namespace qarn_test {

namespace {

std::string connectionFile(int connection, const char* suffix)
{
    return "conn-" + std::to_string(connection) + suffix;
}

} // namespace

LinePeer::LinePeer(const std::string& scripts)
    : script(dir.write("script.json", scripts)), process(QARN_LINE_PEER, {script, dir.path()})
{
}

std::string LinePeer::address() const
{
    return "127.0.0.1:" + std::to_string(process.port());
}

std::string LinePeer::log(int connection) const
{
    // Reads the log as it stands, which may be partway through.
    return velto_test::read_file(dir / connectionFile(connection, ".log"));
}

std::string LinePeer::whole_log(int connection) const
{
    // Polls every 20 ms for up to 60 seconds; past the deadline it returns whatever the log holds,
    // so a missing .done file delays the call but does not fail it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir / connectionFile(connection, ".done")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return log(connection);
}

bool LinePeer::contacted(int connection) const
{
    return velto_test::path_exists(dir / connectionFile(connection, ".log"));
}

} // namespace qarn_test
