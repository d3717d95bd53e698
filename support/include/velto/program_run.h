// Running a program and waiting for it with a deadline: an argv list (no
// shell), searched on PATH, in a process group of its own, which is killed
// whole (the program and whatever it started there) when the deadline
// passes, so that a program that hangs, or leaves a child behind that
// hangs, never holds its caller for longer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace velto_support {

struct program_outcome {
  enum status_t {
    exited,       // code: its exit status
    signalled,    // code: the signal that ended it
    timed_out,    // still running at the deadline: killed with its group
    not_started,  // code: errno of the failed start (ENOENT: not found)
    unknown,      // code: errno of the wait (ECHILD where SIGCHLD is ignored)
  };
  status_t status = not_started;
  int code = 0;
  std::chrono::milliseconds deadline{0};

  bool succeeded() const { return status == exited && code == 0; }
  // What became of the program, to follow its command line in a message:
  // "exited with status 1", "ended by signal 9", "did not end within 10 s
  // and was stopped", "could not be run: No such file or directory".
  std::string describe() const;
};

// Runs argv[0] (found on PATH) with the other elements as its arguments,
// sharing this process's standard streams and environment, and waits at
// most `deadline` for it to end.
program_outcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline);

// The same, the program's standard output and error going into a pipe of
// their own instead of this process's: what it wrote there by its end (at
// most kKeptProgramOutput bytes, the rest read and dropped) is put into
// `output`. A child it left holding the pipe holds nothing up: what is not
// written by the program's end is not waited for.
constexpr std::size_t kKeptProgramOutput = 64 * 1024;
program_outcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                            std::string& output);

}  // namespace velto_support
