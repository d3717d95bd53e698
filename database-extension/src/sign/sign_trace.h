// Debug traces of the signature checks: mode 1 rows of dbo.SYS_SIGN_DEBUG,
// mode 2 lines of the dump file, any other mode nothing.
#pragma once

#include <functional>
#include <string>

// The INSERT of one debug row.
std::string MakeDebugString(const std::string& rid, int linkDoc, const std::string& note);

class SignTrace {
public:
    // `writeRow` takes the INSERT texts of mode 1.
    SignTrace(int mode, std::string rid, std::function<void(const std::string&)> writeRow)
        : mode(mode), rid(std::move(rid)), writeRow(std::move(writeRow))
    {
    }
    bool on() const { return mode == 1 || mode == 2; }
    bool dumping() const { return mode == 2; }
    // One trace note of the signature `linkDoc` (0 for none).
    void note(int linkDoc, const std::string& text) const;
    // A plain line of the dump file (mode 2 only).
    void dump(const std::string& line) const;
    // A plain line of mode 2 that mode 1 keeps as a debug row too.
    void line(const std::string& text) const;

private:
    int mode;
    std::string rid;
    std::function<void(const std::string&)> writeRow;
};
