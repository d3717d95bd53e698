// The exclusive lock of a rule store, held across one read-modify-write so
// that a second process changing the store waits instead of losing a change.
#pragma once

#include <string>

#include <velto/file_lock.h>

#include "internal.h"

namespace zolk {

// Waits for the lock on "<store>.lock" beside the store. A lock that cannot
// be taken raises the store's own texts: "Can't read from file <store>" when
// its folder is missing, "Can't write file <store>: <system text>" otherwise.
ZOLK_INTERNAL velto_support::exclusive_file_lock lock_store(std::string const& store_path);

}  // namespace zolk
