// A port on 127.0.0.1 that refuses connections: bound, never listening,
// held until the object goes.
#pragma once

#include <string>

namespace qarn_test {

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace qarn_test
