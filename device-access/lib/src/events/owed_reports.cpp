#include "owed_reports.h"

#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <velto/atomic_file.h>
#include <velto/file_lock.h>

#include "store_lock.h"

namespace audit {
namespace {

// "zolk-owed-reports 3\n", then an entry per change, in the order they
// were made: the state of the change ('W': its save may not be in place;
// 'C': it is, the reports are due), the digest of the text its save writes
// (dashes until the save starts), then its reports: each its id and its
// parameters, every value preceded by its length. Records of version 2,
// which earlier builds left, hold one entry.
constexpr std::string_view magic = "zolk-owed-reports 3\n";
constexpr std::string_view magic_of_one = "zolk-owed-reports 2\n";
constexpr char waiting = 'W';
constexpr char due = 'C';
constexpr std::size_t digest_digits = 16;
constexpr off_t digest_offset = 2;  // in an entry
constexpr std::size_t largest_record = 16 << 20;
constexpr std::size_t owner_letters = 16;
constexpr std::size_t sequence_digits = 8;

// "<file>.report-" beside the file the store really is (where its lock is),
// shortened as every name made beside a store: what the name of each of its
// records starts with.
std::string record_prefix(std::string const& store) {
  constexpr std::size_t name_length = owner_letters + 1 + sequence_digits;
  std::string const sample = velto_support::path_beside(velto_support::file_written_at(store),
                                                        ".report-" + std::string(name_length, 'a'));
  return sample.substr(0, sample.size() - name_length);
}

// What tells the text a save writes apart from any other the store may hold
// (the old one, or one an administrator wrote since): not the file's
// identity, which a change of its mode or an edit by hand changes too.
std::string digest_of(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : text)
    hash = (hash ^ byte) * 1099511628211ull;
  char digits[digest_digits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// The changes of this thread whose save has not started or not ended, by
// the file their store really is.
std::map<std::string, owed_change_t*>& changes_being_saved() {
  thread_local std::map<std::string, owed_change_t*> changes;
  return changes;
}

// "<16 letters of this process>-<8 digits>": the records of one process in
// the order it made them.
std::string next_record_name() {
  static pid_t owner_pid = 0;
  static std::string owner;
  static unsigned long sequence = 0;
  if (owner_pid != ::getpid()) {  // a forked child is another owner
    unsigned char bytes[owner_letters] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      for (std::size_t i = 0; i < owner_letters; ++i)
        bytes[i] = static_cast<unsigned char>((::getpid() >> (i % 4 * 8)) ^ (i * 37) ^ ::time(nullptr));
    owner.clear();
    for (unsigned char byte : bytes)
      owner.push_back(static_cast<char>('a' + byte % 26));
    owner_pid = ::getpid();
    sequence = 0;
  }
  char digits[sequence_digits + 1];
  std::snprintf(digits, sizeof digits, "%0*lu", static_cast<int>(sequence_digits), ++sequence);
  return owner + "-" + digits;
}

bool is_record_name(std::string_view name) {
  if (name.size() != owner_letters + 1 + sequence_digits || name[owner_letters] != '-')
    return false;
  return std::all_of(name.begin(), name.begin() + owner_letters, [](char c) { return c >= 'a' && c <= 'z'; }) &&
         std::all_of(name.begin() + owner_letters + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void put_text(std::string& out, std::string_view text) {
  out.append(std::to_string(text.size())).append("\n").append(text).append("\n");
}

std::string entry_text(std::vector<report_t> const& reports) {
  std::string text;
  text.push_back(waiting);
  text.append("\n").append(digest_digits, '-').append("\n");
  std::size_t formed = 0;
  for (auto const& report : reports)
    formed += !report.unformed;
  text.append(std::to_string(formed)).append("\n");
  for (auto const& report : reports) {
    if (report.unformed)
      continue;
    put_text(text, report.id);
    text.append(std::to_string(report.parameters.size())).append("\n");
    for (auto const& [name, value] : report.parameters) {
      put_text(text, name);
      put_text(text, value);
    }
  }
  return text;
}

// Reads a record back; nothing when it is not whole.
class reader_t {
 public:
  explicit reader_t(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> line() {
    std::size_t const end = rest_.find('\n');
    if (end == std::string_view::npos)
      return std::nullopt;
    std::string_view const line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  std::optional<std::size_t> count() {
    auto const text = line();
    if (!text || text->empty() || text->size() > 9 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoul(std::string(*text));
  }
  std::optional<std::string> text() {
    auto const size = count();
    if (!size || rest_.size() < *size + 1 || rest_[*size] != '\n')
      return std::nullopt;
    std::string text(rest_.substr(0, *size));
    rest_.remove_prefix(*size + 1);
    return text;
  }
  std::size_t rest() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

struct entry_t {
  off_t offset;
  char state;
  std::string digest;
  std::vector<report_t> reports;
};

// The entries of a record; the last one may be cut short (a kill while it
// was added: its save had not started), and is left out.
std::optional<std::vector<entry_t>> parse(std::string_view text) {
  bool const of_one = text.substr(0, magic_of_one.size()) == magic_of_one;
  if (!of_one && text.substr(0, magic.size()) != magic)
    return std::nullopt;
  std::vector<entry_t> entries;
  std::size_t at = magic.size();
  while (at < text.size()) {
    reader_t in(text.substr(at));
    entry_t entry{static_cast<off_t>(at), '\0', {}, {}};
    auto const state = in.line();
    auto const digest = in.line();
    auto const reports = in.count();
    if (!state || (*state != std::string_view(&waiting, 1) && *state != std::string_view(&due, 1)) || !digest ||
        !reports)
      break;
    entry.state = state->front();
    entry.digest = *digest;
    bool whole = true;
    for (std::size_t r = 0; whole && r < *reports; ++r) {
      report_t report;
      auto const id = in.text();
      auto const parameters = in.count();
      whole = id && parameters;
      if (!whole)
        break;
      report.id = *id;
      report.origin = report_origin_t::earlier_process;
      for (std::size_t n = 0; whole && n < *parameters; ++n) {
        auto name = in.text();
        auto value = in.text();
        whole = name && value;
        if (whole)
          report.parameters.emplace_back(std::move(*name), std::move(*value));
      }
      entry.reports.push_back(std::move(report));
    }
    if (!whole)
      break;
    at = text.size() - in.rest();
    entries.push_back(std::move(entry));
    if (of_one)
      break;
  }
  return entries;
}

// The file's whole text; nothing past the limit or on a failure.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t const n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
      return text;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > limit)
      return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The entry's reports are due. A kill keeps the mark (a power cut may not:
// the store then holds the text whose digest the entry has).
bool mark_due(int fd, off_t entry) { return ::pwrite(fd, &due, 1, entry) == 1; }

// The digest of the text the store holds; empty when it cannot be read.
std::string store_digest(std::string const& store) {
  int const fd = ::open(velto_support::file_written_at(store).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  auto const text = read_all(fd, std::string::npos);
  ::close(fd);
  return text ? digest_of(*text) : "";
}

// Sends the reports once this thread holds no store lock (the first report
// of a type may wait on the log daemon), then removes their record. The
// record stays locked until then: nobody else sends it meanwhile.
void send_when_unlocked(std::vector<report_t> reports, std::string record, int fd) {
  zolk::after_store_locks_released([reports = std::move(reports), record = std::move(record), fd] {
    for (auto const& report : reports) {
      if (report.unformed)
        report.unformed();
      else
        send_formed(report);
    }
    if (fd >= 0) {
      ::unlink(record.c_str());
      ::close(fd);
    }
  });
}

// The record of this thread's changes of one store (by the file it really
// is) during one hold of its lock: what they owe, sent once the locks go.
struct record_t {
  std::string path;
  int fd{-1};
  pid_t owner{0};
  off_t end{0};  // where the next entry goes
  int unsent{0};  // changes saved whose reports wait for the locks to go
};

std::map<std::string, record_t>& records() {
  thread_local std::map<std::string, record_t> held;
  return held;
}

// The open record of the store, made with the entry when there is none
// yet; the entry's offset, or -1 with errno set.
off_t add_entry(std::string const& store, std::string const& entry, std::string& path) {
  auto& held = records();
  auto found = held.find(store);
  if (found != held.end() && found->second.owner != ::getpid()) {
    // A forked child's copy: the parent's record, never the child's.
    held.erase(found);
    found = held.end();
  }
  if (found != held.end()) {
    record_t& record = found->second;
    path = record.path;
    off_t const at = record.end;
    if (::pwrite(record.fd, entry.data(), entry.size(), at) != static_cast<ssize_t>(entry.size())) {
      int const error = errno != 0 ? errno : ENOSPC;
      (void)::ftruncate(record.fd, at);
      errno = error;
      return -1;
    }
    record.end = at + static_cast<off_t>(entry.size());
    return at;
  }
  // Written whole before the save starts; locked before the store's lock is
  // let go, so that only a process that died leaves it unlocked.
  record_t record;
  record.path = record_prefix(store) + next_record_name();
  path = record.path;
  auto const written = velto_support::write_file_atomically(record.path, std::string(magic) + entry, 0600);
  if (!written.ok()) {
    errno = written.error;
    return -1;
  }
  record.fd = ::open(record.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (record.fd < 0 || ::flock(record.fd, LOCK_EX | LOCK_NB) != 0) {
    int const error = errno;
    if (record.fd >= 0)
      ::close(record.fd);
    ::unlink(record.path.c_str());
    errno = error;
    return -1;
  }
  record.owner = ::getpid();
  record.end = static_cast<off_t>(magic.size() + entry.size());
  held.emplace(store, std::move(record));
  return static_cast<off_t>(magic.size());
}

record_t* record_of(std::string const& store) {
  auto found = records().find(store);
  return found == records().end() || found->second.owner != ::getpid() ? nullptr : &found->second;
}

// The entry goes (its save failed); a record left without entries too.
void remove_entry(std::string const& store, off_t entry) {
  record_t* record = record_of(store);
  if (!record)
    return;
  if (entry > static_cast<off_t>(magic.size())) {
    (void)::ftruncate(record->fd, entry);
    record->end = entry;
    return;
  }
  if (record->unsent > 0)
    return;  // the last sending removes it
  ::unlink(record->path.c_str());
  ::close(record->fd);
  records().erase(store);
}

}  // namespace

void send_reports(std::vector<report_t> reports) { send_when_unlocked(std::move(reports), "", -1); }

owed_change_t::owed_change_t(std::string const& store, std::vector<report_t> reports)
    : reports_(std::move(reports)), store_(velto_support::file_written_at(store)) {
  bool const any_formed =
      std::any_of(reports_.begin(), reports_.end(), [](report_t const& report) { return !report.unformed; });
  if (!any_formed)
    return;
  entry_ = add_entry(store_, entry_text(reports_), record_);
  if (entry_ < 0) {
    error_ = errno;
    return;
  }
  changes_being_saved()[store_] = this;
}

owed_change_t::~owed_change_t() {
  forget();
  if (entry_ >= 0)
    remove_entry(store_, entry_);
}

void owed_change_t::forget() {
  auto& changes = changes_being_saved();
  if (auto found = changes.find(store_); found != changes.end() && found->second == this)
    changes.erase(found);
}

void owed_change_t::saving(std::string_view text) {
  // Before the save starts, so that a kill at any later step leaves the
  // digest that tells whether the save was put in place; synced where the
  // entry is the record's first.
  record_t* record = record_of(store_);
  std::string const digest = digest_of(text);
  if (record && ::pwrite(record->fd, digest.data(), digest.size(), entry_ + digest_offset) ==
                    static_cast<ssize_t>(digest.size()) &&
      entry_ == static_cast<off_t>(magic.size()))
    (void)::fdatasync(record->fd);
}

void owed_change_t::saved() {
  forget();
  // A folder that takes no file (read-only, missing) takes no save either:
  // the reports are sent all the same, only not kept through a kill.
  if (error_ != 0 && error_ != EROFS && error_ != ENOENT)
    std::fprintf(stderr, "%s %s: %s\n", gettext("Can't write file"), record_.c_str(),
                 std::strerror(error_));
  record_t* record = entry_ >= 0 ? record_of(store_) : nullptr;
  entry_ = record ? (mark_due(record->fd, entry_), -1) : -1;
  if (!record) {
    send_reports(std::move(reports_));
    reports_.clear();
    return;
  }
  // Once the locks go, in the order of the changes (and of the failures
  // reported between them): the reports of each, then, after the last, the
  // record. It stays locked until then: nobody else sends it meanwhile.
  ++record->unsent;
  zolk::after_store_locks_released([store = store_, reports = std::move(reports_)] {
    for (auto const& report : reports) {
      if (report.unformed)
        report.unformed();
      else
        send_formed(report);
    }
    record_t* done = record_of(store);
    if (done && --done->unsent == 0) {
      ::unlink(done->path.c_str());
      ::close(done->fd);
      records().erase(store);
    }
  });
  reports_.clear();
}

void reported_change(std::string const& store, std::function<std::vector<report_t>(bool success)> const& reports,
                     std::function<void(owed_write_t const& owe)> const& change) {
  try {
    change([&](std::function<void()> const& write) {
      owed_change_t owing(store, reports(true));
      write();
      owing.saved();
    });
  } catch (...) {
    send_reports(reports(false));
    throw;
  }
}

void saving_store(std::string const& store, std::string_view text) {
  auto& changes = changes_being_saved();
  if (auto found = changes.find(velto_support::file_written_at(store)); found != changes.end())
    found->second->saving(text);
}

void settle_owed_reports(std::string const& store) {
  if (::getuid() != 0)  // sends nothing: leaves them to root
    return;
  std::string const prefix = record_prefix(store);
  std::size_t const slash = prefix.rfind('/');
  std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
  std::string_view const start = std::string_view(prefix).substr(slash + 1);
  DIR* listing = ::opendir(folder.c_str());
  if (!listing)
    return;
  std::vector<std::string> names;
  while (dirent const* entry = ::readdir(listing)) {
    std::string_view const name = entry->d_name;
    if (name.substr(0, start.size()) == start && is_record_name(name.substr(start.size())))
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  int const dir = ::dirfd(listing);
  for (auto const& name : names) {
    int const fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat st {};
    // Locked: its process lives and sends it; unlinked meanwhile: sent. Only
    // a record this user made is believed: another user who may make files
    // beside the store (a sticky folder behind a link) never speaks for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    auto const text = read_all(fd, largest_record);
    auto const entries = text ? parse(*text) : std::nullopt;
    // A change killed before its save was in place owes nothing. Every
    // holder of the store's lock judges before it changes the store: one
    // that holds the text an entry's save writes holds that save.
    std::vector<report_t> owed;
    std::optional<std::string> held_digest;
    for (auto const& entry : entries ? *entries : std::vector<entry_t>{}) {
      if (entry.state != due) {
        if (entry.digest.size() != digest_digits || entry.digest == std::string(digest_digits, '-'))
          continue;  // killed before its save started
        if (!held_digest)
          held_digest = store_digest(store);
        if (*held_digest != entry.digest)
          continue;
        (void)mark_due(fd, entry.offset);
      }
      owed.insert(owed.end(), entry.reports.begin(), entry.reports.end());
    }
    if (owed.empty()) {
      ::unlinkat(dir, name.c_str(), 0);
      ::close(fd);
      continue;
    }
    send_when_unlocked(std::move(owed), folder + "/" + name, fd);
  }
  ::closedir(listing);
}

}  // namespace audit
