#include "pad_files.h"

#include "declension.h"
#include "files/directory_lock.h"
#include "files/whole_file.h"

std::string userPadPath(const std::string& dir) { return dir + "/userreplacepad.txt"; }
std::string mainPadPath(const std::string& dir) { return dir + "/replacepad.txt"; }

std::string workingPad(const std::string& dir)
{
    // Read as it stands where the lock cannot be had.
    const DirectoryLock lock(directoryHolding(userPadPath(dir)), DirectoryLock::kLongestWait,
                             DirectoryLock::Use::Read);
    return readWholeFile(userPadPath(dir)).value_or("") + "\n" + load_file(mainPadPath(dir)) + "\n";
}

bool addUserPadRule(const std::string& dir, const std::string& rule)
{
    const std::string path = userPadPath(dir);
    const DirectoryLock lock(directoryHolding(path));
    if (!lock.held())
        return false;
    FileUnderChange pad(path);
    // A pad that is missing (or cannot be read) is an empty one.
    if (pad.read() == FileUnderChange::Found::cannot_finish)
        return false;
    return pad.write(padWithRule(pad.content(), rule), 0644).ok();
}
