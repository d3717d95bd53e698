/*
 * These are the temporary directory and file helpers. mkdtemp creates a unique directory under the
 * system temp path, and the destructor removes it with everything in it. readFile and writeFile
 * move whole files in binary mode.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qarn_test {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "qarn-test.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

} // namespace qarn_test
