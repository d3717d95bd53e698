/*
 * Starts a peer script under python3 with unbuffered output in a child process, and reads the port
 * it prints first from a pipe on its standard output. The child is killed and reaped when the
 * object is destroyed, or at once when no port can be read.
 */
#include "peer_process.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qarn_test {

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", script};
    argv.insert(argv.end(), args.begin(), args.end());
    // Made before the fork: the child of a process with other threads
    // allocates nothing before it runs the peer.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // In the child, standard output becomes the pipe's write end; if execv fails, the child
        // exits with 127 without running the parent's cleanup.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(raw[0], raw.data());
        _exit(127);
    }
    // The parent closes its write end so that fscanf sees end of file, not a hang, if the child
    // dies before printing a port.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    if (in == nullptr || std::fscanf(in, "%d", &port_) != 1) {
        if (in != nullptr)
            std::fclose(in);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("peer " + script + " did not start");
    }
    std::fclose(in);
}

PeerProcess::~PeerProcess()
{
    // SIGKILL followed by waitpid, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace qarn_test
