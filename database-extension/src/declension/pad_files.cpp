#include "pad_files.h"

#include <velto/atomic_file.h>

#include "declension.h"
#include "files/directory_lock.h"

std::string userPadPath(const std::string& dir) { return dir + "/userreplacepad.txt"; }
std::string mainPadPath(const std::string& dir) { return dir + "/replacepad.txt"; }

std::string workingPad(const std::string& dir)
{
    // Read as it stands where the lock cannot be had.
    const DirectoryLock lock(directoryHolding(userPadPath(dir)), DirectoryLock::kLongestWait,
                             DirectoryLock::Use::Read);
    return load_file(userPadPath(dir)) + "\n" + load_file(mainPadPath(dir)) + "\n";
}

bool addUserPadRule(const std::string& dir, const std::string& rule)
{
    const std::string path = userPadPath(dir);
    const DirectoryLock lock(directoryHolding(path));
    if (!lock.held())
        return false;
    const std::string pad = padWithRule(load_file(path), rule);
    velto_support::atomic_write_options options;
    // A pad the server may write in a directory it may not add to.
    options.in_place_fallback = true;
    return velto_support::write_file_atomically(path, pad, options).ok();
}
