// Other processes for the tests: the library keeps one registry per process,
// so what several programs do to the shared files at once, and what a
// program started later reads from them, is seen only across processes.
#pragma once

#include <functional>
#include <string>

namespace vlev_test {

// Runs body in a forked child whose registry is read anew from the files
// (the parent's, if any, is released there first); what body answers comes
// back as text. A child that crashes or hangs past hang_seconds answers
// "<child failed: ...>".
std::string in_another_process(const std::function<std::string()> &body, unsigned hang_seconds = 120);

// Runs round(process, round) in `processes` forked children for `rounds`
// rounds: every child ends a round before any starts the next, and
// between_rounds(round) runs in this process after each. Each child calls
// start(process) first (vlev_init, say), and every child has started before
// the first round. A child's answers, summed, are its
// exit status; the answer is the number of children that did not end with
// status 0.
int in_rounds(int processes, int rounds, const std::function<int(int process)> &start,
              const std::function<int(int process, int round)> &round,
              const std::function<void(int round)> &between_rounds);

}  // namespace vlev_test
