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

// "zolk-owed-reports 2\n", then the state of the record ('W': the save may
// not be in place; 'C': it is, the reports are due), then the digest of the
// text the save writes (dashes until the save starts), then the reports:
// each its id and its parameters, every value preceded by its length.
constexpr std::string_view magic = "zolk-owed-reports 2\n";
constexpr off_t state_offset = magic.size();
constexpr char waiting = 'W';
constexpr char due = 'C';
constexpr std::size_t digest_digits = 16;
constexpr off_t digest_offset = state_offset + 2;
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

std::string record_text(std::vector<report_t> const& reports) {
  std::string text(magic);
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
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct record_t {
  char state;
  std::string digest;
  std::vector<report_t> reports;
};

std::optional<record_t> parse(std::string_view text) {
  if (text.substr(0, magic.size()) != magic)
    return std::nullopt;
  reader_t in(text.substr(magic.size()));
  record_t record;
  auto const state = in.line();
  auto const digest = in.line();
  auto const reports = in.count();
  if (!state || (*state != std::string_view(&waiting, 1) && *state != std::string_view(&due, 1)) || !digest ||
      !reports)
    return std::nullopt;
  record.state = state->front();
  record.digest = *digest;
  for (std::size_t r = 0; r < *reports; ++r) {
    report_t report;
    auto const id = in.text();
    auto const parameters = in.count();
    if (!id || !parameters)
      return std::nullopt;
    report.id = *id;
    for (std::size_t p = 0; p < *parameters; ++p) {
      auto name = in.text();
      auto value = in.text();
      if (!name || !value)
        return std::nullopt;
      report.parameters.emplace_back(std::move(*name), std::move(*value));
    }
    record.reports.push_back(std::move(report));
  }
  if (!in.done())
    return std::nullopt;
  return record;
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

// The record's reports are due. A kill keeps the mark (a power cut may not:
// the store then holds the text whose digest the record has).
bool mark_due(int fd) { return ::pwrite(fd, &due, 1, state_offset) == 1; }

// Whether the store holds the text of the digest: its save is in place.
bool store_holds(std::string const& store, std::string const& digest) {
  if (digest.size() != digest_digits || digest == std::string(digest_digits, '-'))
    return false;  // killed before its save started
  int const fd = ::open(velto_support::file_written_at(store).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  auto const text = read_all(fd, std::string::npos);
  ::close(fd);
  return text && digest_of(*text) == digest;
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

}  // namespace

owed_change_t::owed_change_t(std::string const& store, std::vector<report_t> reports)
    : reports_(std::move(reports)) {
  bool const any_formed =
      std::any_of(reports_.begin(), reports_.end(), [](report_t const& report) { return !report.unformed; });
  if (!any_formed)
    return;
  record_ = record_prefix(store) + next_record_name();
  // Written whole before the save starts; locked before the store's lock is
  // let go, so that only a process that died leaves it unlocked.
  auto const written = velto_support::write_file_atomically(record_, record_text(reports_), 0600);
  if (!written.ok()) {
    error_ = written.error;
    return;
  }
  fd_ = ::open(record_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    ::unlink(record_.c_str());
    return;
  }
  store_ = velto_support::file_written_at(store);
  changes_being_saved()[store_] = this;
}

owed_change_t::~owed_change_t() {
  forget();
  if (fd_ < 0)
    return;
  ::unlink(record_.c_str());
  ::close(fd_);
}

void owed_change_t::forget() {
  auto& changes = changes_being_saved();
  if (auto found = changes.find(store_); found != changes.end() && found->second == this)
    changes.erase(found);
}

void owed_change_t::saving(std::string_view text) {
  // Before the save starts, so that a kill at any later step leaves the
  // digest that tells whether the save was put in place.
  std::string const digest = digest_of(text);
  if (fd_ >= 0 && ::pwrite(fd_, digest.data(), digest.size(), digest_offset) == static_cast<ssize_t>(digest.size()))
    (void)::fdatasync(fd_);
}

void owed_change_t::saved() {
  forget();
  // A folder that takes no file (read-only, missing) takes no save either:
  // the reports are sent all the same, only not kept through a kill.
  if (error_ != 0 && error_ != EROFS && error_ != ENOENT)
    std::fprintf(stderr, "%s %s: %s\n", gettext("Can't write file"), record_.c_str(), std::strerror(error_));
  if (fd_ >= 0)
    (void)mark_due(fd_);
  send_when_unlocked(std::move(reports_), record_, fd_);
  reports_.clear();
  fd_ = -1;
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
    auto record = text ? parse(*text) : std::nullopt;
    // A change killed before its save was in place owes nothing. Every
    // holder of the store's lock judges before it changes the store: one
    // that holds the text the record's save writes holds that save.
    bool const owed = record && (record->state == due || store_holds(store, record->digest));
    if (!owed) {
      ::unlinkat(dir, name.c_str(), 0);
      ::close(fd);
      continue;
    }
    (void)mark_due(fd);
    send_when_unlocked(std::move(record->reports), folder + "/" + name, fd);
  }
  ::closedir(listing);
}

}  // namespace audit
