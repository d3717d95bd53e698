#include "store_lock.h"

#include <libintl.h>

#include <cerrno>
#include <cstring>

#include "zolk/errors.h"

namespace zolk {

velto_support::exclusive_file_lock lock_store(std::string const& store_path) {
  auto lock = velto_support::exclusive_file_lock::acquire(velto_support::lock_path_beside(store_path));
  if (lock.held())
    return lock;
  if (lock.error() == ENOENT)
    throw_file_error(gettext("Can't read from file"), store_path);
  throw_file_error(gettext("Can't write file"), store_path, std::strerror(lock.error()));
}

}  // namespace zolk
