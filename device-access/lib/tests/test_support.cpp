/*
 * Gives the tests four helpers: two run a call and return the text of the exception it raises,
 * adding a gtest failure when it raises nothing or a different kind; one runs a body in a forked
 * child and reports how that child ended; one joins a fixture name to the data folder fixed at
 * build time.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zolk/legacy.h"

namespace zolk::testing {

std::string logic_error_text(std::function<void()> const& call) {
  try {
    call();
  } catch (std::logic_error const& e) {
    return e.what();
  } catch (std::exception const& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception raised";
  return {};
}

std::string legacy_error_text(std::function<void()> const& call) {
  try {
    call();
  } catch (ZOLK::Exception const& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ZOLK::Exception raised";
  return {};
}

int run_in_child(std::function<int()> const& body) {
  // Flushes every stdio stream first, so output still buffered is not written twice, once by each
  // process after the fork.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its status; a death by signal gives 128 plus the signal number, so SIGKILL
  // (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string data_path(std::string const& name) { return std::string(ZOLK_TEST_DATA) + "/" + name; }

}  // namespace zolk::testing
