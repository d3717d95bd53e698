// A program run with its output taken: it writes into a pipe of its own,
// never the caller's standard streams, which another thread of the caller
// keeps writing to meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <velto/program_run.h>
#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace {

using velto_support::kKeptProgramOutput;
using velto_support::program_outcome;
using velto_support::run_program;
using velto_test::read_file;
using velto_test::TempDir;

constexpr std::chrono::seconds kDeadline(120);  // never reached but by a hang

// The caller's standard output and error go to files while it lives; a
// second thread writes a numbered line to standard error every millisecond
// (at least 20) until the end.
class caller_streams {
 public:
  explicit caller_streams(const std::string &dir) : out_(dir + "/stdout"), err_(dir + "/stderr") {
    saved_out_ = aim(STDOUT_FILENO, out_);
    saved_err_ = aim(STDERR_FILENO, err_);
    writer_ = std::thread([this] {
      for (; !done_ || written_ < 20; ++written_) {
        const std::string line = "caller " + std::to_string(written_) + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~caller_streams() { end(); }
  caller_streams(const caller_streams &) = delete;
  caller_streams &operator=(const caller_streams &) = delete;

  void end() {
    if (saved_err_ < 0) return;
    done_ = true;
    writer_.join();
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  // What the second thread wrote, in order.
  std::string lines_written() const {
    std::string text;
    for (int n = 0; n < written_; ++n) text += "caller " + std::to_string(n) + "\n";
    return text;
  }

 private:
  static int aim(int fd, const std::string &path) {
    const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    dup2(file, fd);
    close(file);
    return saved;
  }

  std::string out_, err_;
  int saved_out_ = -1, saved_err_ = -1;
  std::atomic<bool> done_{false};
  int written_ = 0;
  std::thread writer_;
};

// What the program writes on both streams, late output included, is the
// caller's output text; the caller's own streams get only what it wrote.
TEST(ProgramOutput, GoesIntoAPipeOfItsOwnNeverTheCallersStreams) {
  TempDir dir;
  std::string output;
  program_outcome outcome;
  {
    caller_streams caller(dir.path());
    outcome = run_program({"sh", "-c", "echo out; echo err >&2; sleep 0.2; echo late; echo later >&2; exit 3"},
                          kDeadline, output);
    caller.end();
    EXPECT_EQ(caller.err(), caller.lines_written());
    EXPECT_EQ(caller.out(), "");
  }
  EXPECT_EQ(outcome.status, program_outcome::exited);
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(output, "out\nerr\nlate\nlater\n");
}

// The plain form still shares the caller's streams, as every earlier
// caller of it relies on.
TEST(ProgramOutput, ThePlainFormSharesTheCallersStreams) {
  TempDir dir;
  caller_streams caller(dir.path());
  const program_outcome outcome = run_program({"sh", "-c", "echo out; echo err >&2"}, kDeadline);
  caller.end();
  EXPECT_TRUE(outcome.succeeded()) << outcome.describe();
  EXPECT_EQ(caller.out(), "out\n");
  EXPECT_NE(caller.err().find("err\n"), std::string::npos);
}

// Past what is kept, the program is still read (it never blocks on a full
// pipe) and ends; a child it leaves holding the pipe holds nothing up; a
// program that hangs is stopped at its deadline with what it wrote kept;
// one that cannot start leaves nothing.
TEST(ProgramOutput, BoundsAndEnds) {
  TempDir dir;
  const std::string grandchild = dir.path() + "/grandchild";
  struct Case {
    const char *what;
    std::vector<std::string> argv;
    std::chrono::milliseconds deadline;
    program_outcome::status_t status;
    std::string output;  // "" with kept: its size only
    std::size_t kept;
  };
  const Case cases[] = {
      {"a megabyte", {"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo done >&2"}, kDeadline,
       program_outcome::exited, "", kKeptProgramOutput},
      {"a child left holding the pipe", {"sh", "-c", "sleep 3000 & echo $! > " + grandchild + "; echo done"},
       kDeadline, program_outcome::exited, "done\n", 0},
      {"a hang", {"sh", "-c", "echo before; exec sleep 3000"}, std::chrono::seconds(2), program_outcome::timed_out,
       "before\n", 0},
      {"no such program", {"velto-no-such-program"}, kDeadline, program_outcome::not_started, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = "left from before";
    const program_outcome outcome = run_program(c.argv, c.deadline, output);
    EXPECT_EQ(outcome.status, c.status) << outcome.describe();
    if (c.kept != 0) {
      EXPECT_EQ(output.size(), c.kept);
      EXPECT_EQ(output.find_first_not_of('x'), std::string::npos) << "the start is kept";
    } else if (c.status == program_outcome::timed_out) {
      // What it wrote by the deadline, which a busy machine may reach first.
      EXPECT_EQ(c.output.substr(0, output.size()), output);
    } else {
      EXPECT_EQ(output, c.output);
    }
  }
  const std::string left = read_file(grandchild);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(kill(std::stoi(left), SIGKILL), 0) << "still running, holding the pipe, when the call ended";
}

}  // namespace
