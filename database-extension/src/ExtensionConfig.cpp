/*
 * Works out, once per process, the name of the ini file that ReadConfigParam and SaveConfigParam
 * give to IniEdit, and keeps it in iniFileName of the global extensionConfig. GetIniFileName looks
 * for the file in the zvlib directory named by the zv.libdir setting. If it is not there, it makes
 * sure the bare-named file exists, copies it there with moveOldIni, and falls back to the bare
 * name when the copy fails. Every check uses the ORACLE_HOME/dbs prefix, so it sees the same files
 * IniEdit opens.
 */
#include "ExtensionConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "DBAdapter.h"
#include "ini_edit.h"

ExtensionConfig extensionConfig;

namespace {

const char* const kIniName = "qarn.ini";
constexpr size_t kCopyBlock = 8192;

// The ORACLE_HOME prefix that IniEdit puts in front of its path.
std::string prefixed(const std::string& path)
{
    const char* home = std::getenv("ORACLE_HOME");
    return home ? std::string(home) + "/dbs/" + path : path;
}

bool copyWhole(FILE* from, FILE* to)
{
    char block[kCopyBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, from)) > 0)
        if (std::fwrite(block, 1, n, to) != n)
            return false;
    // fread returns 0 both at end of file and on error; ferror tells them apart, so a failed read
    // is never taken for a complete copy.
    return !std::ferror(from);
}

// Puts a copy of `old` at `target` without ever truncating or replacing a
// file that another process may have put there meanwhile. The old file is
// deleted once the target exists.
bool moveOldIni(const std::string& old, const std::string& target)
{
    FILE* from = std::fopen(old.c_str(), "rb");
    if (from == nullptr)
        return false;
    // The temporary file lies beside the target so link can give it the target's name; mkstemp
    // creates it exclusively, so no existing file is written to.
    std::string tempName = target + ".XXXXXX";
    const int fd = mkstemp(tempName.data());
    if (fd < 0) {
        std::fclose(from);
        return false;
    }
    FILE* to = fdopen(fd, "wb");
    bool ok = to != nullptr && copyWhole(from, to);
    ok = (to != nullptr && std::fclose(to) == 0) && ok;
    if (to == nullptr)
        close(fd);
    std::fclose(from);
    // Unlike rename, link never replaces an existing target. EEXIST means a file is already there;
    // it is kept and the move still counts as done, so the old file is deleted.
    if (ok && link(tempName.c_str(), target.c_str()) != 0 && errno != EEXIST)
        ok = false;
    // The temporary name is removed on every path; after a successful link the target still holds
    // the data.
    unlink(tempName.c_str());
    if (ok)
        unlink(old.c_str());
    return ok;
}

} // namespace

std::string ExtensionConfig::GetZVLibDir()
{
    std::string dir = DBAdapter::GetSetting("zv.libdir");
    if (dir.empty())
        return dir;
    // Example: "/opt/ext\r\n" loses its line ends and becomes "/opt/ext/zvlib"; a value ending in
    // a backslash gets no slash added.
    while (!dir.empty() && (dir.back() == '\r' || dir.back() == '\n'))
        dir.pop_back();
    if (dir.empty() || dir.back() != '\\')
        dir += "/";
    return dir + "zvlib";
}

void ExtensionConfig::GetIniFileName()
{
    // Only the first call that settles a name does the work; later calls return at once.
    if (!iniFileName.empty())
        return;
    const std::string dir = GetZVLibDir();
    if (dir.empty()) {
        iniFileName = kIniName;
        return;
    }
    const std::string candidate = dir + "/" + kIniName;
    if (FILE* f = std::fopen(prefixed(candidate).c_str(), "r")) {
        std::fclose(f);
        iniFileName = candidate;
        return;
    }
    const std::string old = prefixed(kIniName);
    if (FILE* f = std::fopen(old.c_str(), "r")) {
        std::fclose(f);
    } else if (FILE* created = std::fopen(old.c_str(), "w")) {
        std::fputc('\n', created);
        std::fclose(created);
    } else {
        // iniFileName stays empty here, so nothing is cached.
        return; // tried again at the next call
    }
    if (FILE* f = std::fopen(old.c_str(), "rb"))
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
