// The address sanitizer's runtime of this toolchain keeps none of its locks
// across fork(): a lock another thread held at that instant (in the middle
// of an allocation, of a thread's start) stays held in the child for good.
// Its own functions that take and release those locks exist, unexported; they
// are found in the runtime's symbol table and called around every fork of a
// process that links this file, as later runtimes do themselves.
#include "velto_test/sanitizer_fork_locks.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto_test {

namespace {

using LockCall = void (*)();

struct LockNames {
  const char *lock;
  const char *unlock;
};

// In the order they are taken; released the other way round.
constexpr LockNames kLockNames[] = {
    {"_ZN6__lsan18LockThreadRegistryEv", "_ZN6__lsan20UnlockThreadRegistryEv"},
    {"_ZN6__lsan13LockAllocatorEv", "_ZN6__lsan15UnlockAllocatorEv"},
    {"_ZN11__sanitizer17StackDepotLockAllEv", "_ZN11__sanitizer19StackDepotUnlockAllEv"},
};
constexpr int kLocks = static_cast<int>(std::size(kLockNames));

LockCall g_lock[kLocks];
LockCall g_unlock[kLocks];

struct LoadedRuntime {
  const char *path = nullptr;
  ElfW(Addr) base = 0;
};

int find_runtime(dl_phdr_info *info, size_t, void *data) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libasan.so") == nullptr) return 0;
  *static_cast<LoadedRuntime *>(data) = {info->dlpi_name, info->dlpi_addr};
  return 1;
}

// Fills g_lock and g_unlock from the runtime file's symbol table; false
// when the runtime is not loaded or lacks any of them.
bool resolve(const LoadedRuntime &runtime) {
  const int fd = open(runtime.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void *map = fstat(fd, &st) == 0 ? mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto *file = static_cast<const unsigned char *>(map);
  const auto *header = reinterpret_cast<const ElfW(Ehdr) *>(file);
  const auto *sections = reinterpret_cast<const ElfW(Shdr) *>(file + header->e_shoff);
  int found = 0;
  for (int s = 0; s < header->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB) continue;
    const auto *symbols = reinterpret_cast<const ElfW(Sym) *>(file + sections[s].sh_offset);
    const char *names = reinterpret_cast<const char *>(file + sections[sections[s].sh_link].sh_offset);
    for (size_t i = 0; i < sections[s].sh_size / sizeof(ElfW(Sym)); ++i) {
      const std::string_view name = names + symbols[i].st_name;
      for (int l = 0; l < kLocks; ++l) {
        const auto address = reinterpret_cast<LockCall>(runtime.base + symbols[i].st_value);
        if (name == kLockNames[l].lock && g_lock[l] == nullptr) g_lock[l] = address, ++found;
        if (name == kLockNames[l].unlock && g_unlock[l] == nullptr) g_unlock[l] = address, ++found;
      }
    }
  }
  munmap(map, st.st_size);
  return found == 2 * kLocks;
}

void lock_all() {
  for (int l = 0; l < kLocks; ++l) g_lock[l]();
}

void unlock_all() {
  for (int l = kLocks - 1; l >= 0; --l) g_unlock[l]();
}

// Registered while the process starts, before any library registers its
// own handlers: the locks are then taken last before the fork and released
// first after it, so no other handler allocates while they are held.
bool hold_locks_across_fork() {
  LoadedRuntime runtime;
  if (dl_iterate_phdr(find_runtime, &runtime) == 0 || !resolve(runtime)) return false;
  return pthread_atfork(lock_all, unlock_all, unlock_all) == 0;
}

const bool g_held_across_fork = hold_locks_across_fork();

}  // namespace

bool sanitizer_locks_held_across_fork() { return g_held_across_fork; }

}  // namespace velto_test

// Named to the linker by every program that links the test helpers, so that
// this file, and the handlers it registers, are in each of them.
extern "C" const bool velto_test_sanitizer_fork_locks = true;
