#include "syslog_ng_message_size.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <velto/file_lock.h>

#include <veltoevents/veltoevents.h>

#include "syslog_ng_control.h"
#include "time_marks.h"

namespace vlev {

namespace {

// The configuration as the daemon runs it (includes and @define values in
// place) answers at once; a configuration is far below this size.
constexpr int kConfigAnswerMs = 2000;
constexpr size_t kConfigAnswerBytes = 16 << 20;
constexpr auto kAskedFor = std::chrono::seconds(1);
// A daemon that took the question and kept silent (stopped, hung) is not
// asked again for longer: each sender would wait out the time-out at nearly
// every record. That it kept silent is kept where every process sees it
// (the time of "<override file>.log-daemon-silent", made by the process
// that waited, removed by one that got an answer): a forked child or a
// short-lived sender does not wait for it again within that time either.
constexpr auto kSilentFor = std::chrono::seconds(30);

std::string silence_path() { return velto_support::path_beside(override_path, ".log-daemon-silent"); }

// Whether some process found the daemon silent within kSilentFor; marked,
// whether the silence mark is there at all (a regular file: anything else
// there is none of the library's, and left alone).
bool kept_silent_lately(bool &marked) {
  struct stat st {};
  marked = lstat(silence_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return marked && marked_within(st, kSilentFor);
}

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Past blanks and comments (from "#" to the line end), which the daemon
// takes anywhere between two words.
size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size()) {
    if (blank(text[at])) {
      ++at;
    } else if (text[at] == '#') {
      const size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      break;
    }
  }
  return at;
}

// A number as the daemon reads one: decimal, 0x hexadecimal or 0 octal,
// with a plus sign or none, then k, M or G (times 1000, or 1024 with an i
// after it) and a b.
std::optional<size_t> number_value(std::string_view text) {
  const std::string digits(text);
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(digits.c_str(), &end, 0);
  if (errno != 0 || end == digits.c_str() || digits[0] == '-') return std::nullopt;
  std::string_view suffix(end);
  unsigned long long unit = 1;
  const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (const size_t power = suffix.empty() ? std::string_view::npos : std::string_view("kmg").find(lower(suffix[0]));
      power != std::string_view::npos) {
    suffix.remove_prefix(1);
    const bool binary = !suffix.empty() && lower(suffix[0]) == 'i';
    if (binary) suffix.remove_prefix(1);
    for (size_t i = 0; i <= power; ++i) unit *= binary ? 1024 : 1000;
  }
  if (!suffix.empty() && lower(suffix[0]) == 'b') suffix.remove_prefix(1);
  if (!suffix.empty()) return std::nullopt;
  if (value > SIZE_MAX / unit) return SIZE_MAX;
  return static_cast<size_t>(value * unit);
}

// What "(<value>)" at text[at] sets; `at` is left after the closing
// parenthesis.
struct Setting {
  enum { number, none, unreadable } kind = unreadable;
  size_t value = 0;
};

Setting parenthesised_setting(std::string_view text, size_t &at) {
  at = skip_blanks(text, at);
  if (at == text.size() || text[at] != '(') return {};
  at = skip_blanks(text, at + 1);
  const size_t start = at;
  if (at < text.size() && text[at] == '+') ++at;
  while (at < text.size() && (identifier_char(text[at]) || text[at] == '`')) ++at;
  const std::string_view word = text.substr(start, at - start);
  at = skip_blanks(text, at);
  if (at == text.size() || text[at] != ')') return {};
  ++at;
  // A block's parameter as the block's definition shows it: its reference,
  // or nothing (the daemon empties it in a definition on one line). Where
  // the block is used, the value stands in the text.
  if (word.empty() || word.find('`') != std::string_view::npos) return {Setting::none};
  const std::optional<size_t> value = number_value(word);
  return value ? Setting{Setting::number, *value} : Setting{};
}

struct Asked {
  size_t size = kDefaultLogMessageSize;
  std::chrono::steady_clock::time_point until;  // asked again from then on
  bool valid = false;
};

Asked &asked() {
  static Asked last;
  return last;
}

}  // namespace

size_t smallest_log_message_size(std::string_view config) {
  size_t smallest = kDefaultLogMessageSize;
  bool found = false;
  for (size_t at = 0; at < config.size();) {
    const char c = config[at];
    if (c == '#') {  // a comment, to the end of its line
      const size_t end = config.find('\n', at);
      at = end == std::string_view::npos ? config.size() : end + 1;
    } else if (c == '"' || c == '\'') {  // a string: only "" knows escapes
      for (++at; at < config.size() && config[at] != c; ++at)
        if (c == '"' && config[at] == '\\') ++at;
      ++at;
    } else if (identifier_char(c)) {
      const size_t start = at;
      while (at < config.size() && identifier_char(config[at])) ++at;
      std::string word(config.substr(start, at - start));
      std::replace(word.begin(), word.end(), '-', '_');
      if (word != "log_msg_size") continue;
      // The daemon runs this configuration: the name followed by no value
      // it reads is no setting (code in a python block, say), and sets no
      // bound; the word after it is read on from there.
      size_t after = at;
      const Setting setting = parenthesised_setting(config, after);
      if (setting.kind == Setting::unreadable) continue;
      if (setting.kind == Setting::number) {
        smallest = found ? std::min(smallest, setting.value) : setting.value;
        found = true;
      }
      at = after;
    } else {
      ++at;
    }
  }
  return smallest;
}

namespace {

// Asks the daemon and keeps its answer (or the default) for a while; says
// whether it kept silent, for every process to see.
std::optional<std::string> ask_message_size(ControlProblem &problem, pid_t *daemon, bool silence_marked) {
  const std::optional<std::string> config =
      ask_syslog_ng("CONFIG GET PREPROCESSED", kConfigAnswerMs, kConfigAnswerBytes, problem, daemon);
  const size_t size = config ? smallest_log_message_size(*config) : kDefaultLogMessageSize;
  const bool silent = !config && problem.timed_out;
  // Counted from the answer (or the silence), not from the question.
  asked() = {std::min(size, kDefaultLogMessageSize), std::chrono::steady_clock::now() + (silent ? kSilentFor : kAskedFor),
             true};
  if (silent)
    make_or_mark_now(silence_path());
  else if (silence_marked && (config || problem.overlong))
    unlink(silence_path().c_str());
  return config;
}

}  // namespace

size_t log_daemon_message_size() {
  Asked &last = asked();
  if (last.valid && std::chrono::steady_clock::now() < last.until) return last.size;
  bool silence_marked = false;
  if (kept_silent_lately(silence_marked)) {
    // Another process waited for it a moment ago: the default, as after a
    // silence of this process's own, looked at again a second later.
    last = {kDefaultLogMessageSize, std::chrono::steady_clock::now() + kAskedFor, true};
    return last.size;
  }
  ControlProblem problem;
  ask_message_size(problem, nullptr, silence_marked);
  return asked().size;
}

bool log_daemon_answers(ControlProblem &problem, pid_t *daemon) {
  // A configuration too long to take in is an answer all the same.
  bool silence_marked = false;
  kept_silent_lately(silence_marked);
  return ask_message_size(problem, daemon, silence_marked) || problem.overlong;
}

void forget_log_daemon_message_size() { asked().valid = false; }

}  // namespace vlev
