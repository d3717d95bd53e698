// Helpers shared by the library's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace zolk::testing {

using temp_dir_t = velto_test::TempDir;
using velto_test::path_exists;
using velto_test::read_file;

// The text of the std::logic_error the call raises; fails the test when it
// raises nothing or something else.
std::string logic_error_text(std::function<void()> const& call);

// The same for the older interface's ZOLK::Exception.
std::string legacy_error_text(std::function<void()> const& call);

// Runs the body in a forked child and returns its exit status (or 128 plus
// the signal). The body's return value is the child's exit status.
int run_in_child(std::function<int()> const& body);

// The directory of the test fixtures.
std::string data_path(std::string const& name);

}  // namespace zolk::testing
