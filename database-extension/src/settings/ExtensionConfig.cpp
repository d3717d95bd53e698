#include "settings/ExtensionConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <velto/atomic_file.h>

#include "frame/DBAdapter.h"
#include "files/regular_file.h"
#include "files/whole_file.h"
#include "settings/ini_edit.h"

ExtensionConfig extensionConfig;

namespace {

const char* const kIniName = "qarn.ini";

// The ORACLE_HOME prefix that IniEdit puts in front of its path.
std::string prefixed(const std::string& path)
{
    const char* home = std::getenv("ORACLE_HOME");
    return home ? std::string(home) + "/dbs/" + path : path;
}

// Puts `old` at `target` without ever truncating or replacing a file that
// another process may have put there meanwhile (that one is kept), with the
// old file's readers: the file itself where a link can put it there (its
// owners kept, whatever group the server may give), else a copy made as if
// it replaced the old file. The old file is deleted once the target exists.
bool moveOldIni(const std::string& old, const std::string& target)
{
    struct stat found {};
    const std::optional<std::string> text = readWholeFile(old);
    if (!text || lstat(old.c_str(), &found) != 0 || !S_ISREG(found.st_mode))
        return false;
    // The ini editor's mode (the server's alone) as it replaces the file:
    // every cluster and user sharing the old one reads it, no one else
    // writes it.
    const mode_t mode = velto_support::mode_replacing(0600, found.st_mode);
    if (((found.st_mode & 07777) == mode || chmod(old.c_str(), mode) == 0) && link(old.c_str(), target.c_str()) == 0) {
        unlink(old.c_str());
        return true;
    }
    if (errno == EEXIST) {
        unlink(old.c_str());
        return true;
    }
    velto_support::atomic_write_options copy;
    copy.create_only = true;
    copy.as_if_replacing = &found;
    const velto_support::atomic_write_result result = velto_support::write_file_atomically(target, *text, 0600, copy);
    if (!result.ok() && result.status != velto_support::atomic_write_result::exists)
        return false;
    unlink(old.c_str());
    return true;
}

} // namespace

std::string ExtensionConfig::GetZVLibDir()
{
    std::string dir = DBAdapter::GetSetting("zv.libdir");
    if (dir.empty())
        return dir;
    while (!dir.empty() && (dir.back() == '\r' || dir.back() == '\n'))
        dir.pop_back();
    if (dir.empty() || dir.back() != '\\')
        dir += "/";
    return dir + "zvlib";
}

void ExtensionConfig::GetIniFileName()
{
    if (!iniFileName.empty())
        return;
    const std::string dir = GetZVLibDir();
    if (dir.empty()) {
        iniFileName = kIniName;
        return;
    }
    const std::string candidate = dir + "/" + kIniName;
    if (FILE* f = openRegularFile(prefixed(candidate), "r")) {
        std::fclose(f);
        iniFileName = candidate;
        return;
    }
    const std::string old = prefixed(kIniName);
    if (FILE* f = openRegularFile(old, "r")) {
        std::fclose(f);
    } else if (FILE* created = openRegularFile(old, "w")) {
        std::fputc('\n', created);
        std::fclose(created);
    } else {
        return; // tried again at the next call
    }
    if (FILE* f = openRegularFile(old, "rb"))
        std::fclose(f);
    else
        return;
    if (!moveOldIni(old, prefixed(candidate))) {
        // The extension's directory cannot take the file: keep the old one.
        iniFileName = kIniName;
        return;
    }
    iniFileName = candidate;
}

void ExtensionConfig::GetIniFileNameNew()
{
    if (iniFileName.empty())
        iniFileName = "qarn.new.ini";
}

std::string ExtensionConfig::ReadConfigParam(const std::string& key)
{
    GetIniFileName();
    IniEdit ini(iniFileName);
    return ini.ReadValue(configSection, key);
}

int ExtensionConfig::SaveConfigParam(const std::string& key, const std::string& value)
{
    GetIniFileName();
    IniEdit ini(iniFileName);
    return ini.WriteValue(configSection, key, value);
}
