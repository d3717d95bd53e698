// The extension's configuration: its directory from the server setting
// zv.libdir and the [Configuration] section of its ini file qarn.ini. One
// object per backend process; the ini file's name is resolved once.
#pragma once

#include <string>

class ExtensionConfig {
public:
    virtual ~ExtensionConfig() = default;

    // "<zv.libdir>/zvlib", or "" when the setting is empty or undefined.
    std::string GetZVLibDir();
    // Resolves the ini file's name once (moving an old qarn.ini from the
    // working directory into the extension's directory the first time).
    void GetIniFileName();
    void GetIniFileNameNew();
    // The key's value in [Configuration], or "".
    std::string ReadConfigParam(const std::string& key);
    // 0 written, 1 failed.
    int SaveConfigParam(const std::string& key, const std::string& value);

    const std::string& IniFileName() const { return iniFileName; }

private:
    std::string configSection = "Configuration";
    std::string iniFileName;
};

extern ExtensionConfig extensionConfig;
