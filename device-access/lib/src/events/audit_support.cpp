/*
 * Gathers what the audit events report about the acting process, and turns audit masks into text.
 * The identity lookups read the process's own /proc entries and the password database, and each
 * caches its value in a function-local static only after it succeeds, so a failed lookup is tried
 * again on the next call. user_name rests on acting_uid, which rests on login_uid. Audit::to_text
 * keeps one audit-library context for the whole process in the Decorator singleton, and
 * TemporaryEntry deletes each entry it creates. Failures surface as ZOLK::Exception, carrying
 * either the system's errno text or a prefix that names the lookup.
 */
#include "audit_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zolk/legacy.h"

namespace audit {
namespace {

// Runs the reader and passes its failure on with a prefix.
template <typename Read>
auto with_prefix(char const* prefix, Read read) {
  try {
    return read();
  } catch (ZOLK::Exception const& e) {
    throw ZOLK::Exception(std::string(prefix) + e.what());
  }
}

std::string read_link(std::string const& link) {
  // Starts at 4096 bytes and doubles the buffer whenever readlink fills it, because a full buffer
  // may mean the target was cut short. readlink writes no terminator, so the length it returns
  // sets the final size.
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0)
      throw_errno();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string read_whole(std::string const& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw_errno();
  std::string text;
  std::string buffer(128, '\0');
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // errno is kept across close, so the thrown text names the read's failure and not any
      // failure of close.
      int error = errno;
      ::close(fd);
      errno = error;
      throw_errno();
    }
    if (got == 0)
      break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // The buffer grows only after a read fills it, so a large file needs fewer reads. The bytes
    // read are appended either way.
    if (static_cast<std::size_t>(got) == buffer.size())
      buffer.resize(buffer.size() * 2);
  }
  ::close(fd);
  return text;
}

std::string proc_file(char const* name) { return "/proc/" + std::to_string(::getpid()) + "/" + name; }

Decorator& decorator() {
  static Decorator instance;
  return instance;
}

// A result of 0 from the audit library means success; any other result raises with the given text.
void check(int result, char const* failure) {
  if (result != 0)
    throw ZOLK::Exception(failure);
}

}  // namespace

void throw_errno() { throw ZOLK::Exception(std::strerror(errno)); }

// The context is freed at static destruction, and only if aud_init ever succeeded.
Decorator::~Decorator() {
  if (context_)
    aud_free(context_);
}

std::string Audit::to_text(std::uint32_t success, std::uint32_t fail) {
  aud_ctx_t*& context = decorator().context();
  // The context is created on the first call and kept in the Decorator. If aud_init fails, the
  // context stays null and the next call tries again.
  if (!context) {
    context = aud_init(1);
    if (!context)
      throw ZOLK::Exception("aud_init() failed");
  }
  aud_entry_t* entry = nullptr;
  check(aud_create_entry(context, &entry), "aud_create_entry() failed");
  // Guarded from creation on, so an entry whose settings failed goes too.
  TemporaryEntry guard{false, context, entry};
  check(aud_set_type(entry, 1), "aud_set_type() failed");
  check(aud_set_successed(entry, success), "aud_set_successed() failed");
  check(aud_set_failed(entry, fail), "aud_set_failed() failed");
  std::unique_ptr<char, decltype(&std::free)> text(aud_to_text(context, 0, 256), &std::free);
  if (!text)
    return {};
  std::string_view whole(text.get());
  // Only what follows the first colon is kept: "x:abc" gives "abc". Text with no colon is returned
  // whole.
  std::size_t colon = whole.find(':');
  return std::string(colon == std::string_view::npos ? whole : whole.substr(colon + 1));
}

std::string const& program_path() {
  static std::optional<std::string> path;
  if (!path)
    path = with_prefix("unable to get binary path: ", [] { return read_link(proc_file("exe")); });
  return *path;
}

std::int32_t login_uid() {
  static std::optional<std::int32_t> uid;
  if (!uid)
    uid = with_prefix("unable to get auid: ",
                      [] { return details::login_uid_from_text(read_whole(proc_file("loginuid"))); });
  return *uid;
}

std::int32_t acting_uid() {
  static std::optional<std::int32_t> uid;
  // Derived on the first call and cached, so later calls return the uid that was current at that
  // time.
  if (!uid)
    uid = details::acting_uid_from(login_uid());
  return *uid;
}

std::string const& user_name() {
  static std::optional<std::string> name;
  if (!name)
    name = details::user_name_of(acting_uid());
  return *name;
}

namespace details {

std::int32_t login_uid_from_text(std::string text) {
  // strtoul reads text it cannot parse as 0, and any value is cut to 32 bits before the signed
  // cast.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
}

std::int32_t acting_uid_from(std::int32_t login_uid) {
  return login_uid == -1 ? static_cast<std::int32_t>(::getuid()) : login_uid;
}

std::string user_name_of(std::int32_t uid) {
  return with_prefix("unable to get user name: ", [uid] {
    // errno is cleared first because getpwuid can return null without setting errno, as it does
    // for an unknown uid. The thrown text then matches a zero errno.
    errno = 0;
    passwd const* entry = ::getpwuid(static_cast<uid_t>(uid));
    if (!entry)
      throw_errno();
    // A null pw_name gives an empty name.
    return std::string(entry->pw_name ? entry->pw_name : "");
  });
}

}  // namespace details
}  // namespace audit
