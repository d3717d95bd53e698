"""`make test-native` names the reason of every skipped test after CTest's
summary, as pytest does: a GoogleTest skip by its message, a test
skipped by its exit status by the last line it printed; skips of one reason
counted together, a reason after more output than CTest keeps as well; a
test CTest did not run (a missing program, a failed fixture) is a failure,
no skip. CTest's own status stays the target's. Run on a small CMake project
of such tests."""
from __future__ import annotations

import os
import subprocess

from tests.harness import REPO_ROOT

TESTS = ("#include <gtest/gtest.h>\n"
         + "".join(f'TEST(Root, T{i}) {{ GTEST_SKIP() << "needs root"; }}\n' for i in range(7))
         + 'TEST(Owners, Bare) { GTEST_SKIP(); }\n'
         'TEST(Owners, Multiline) { GTEST_SKIP() << "first line\\nsecond line"; }\n'
         'TEST(Owners, Passes) { EXPECT_EQ(1, 1); }\n')
PROJECT = r'''
cmake_minimum_required(VERSION 3.25)
project(skips CXX)
enable_testing()
include(GoogleTest)
find_package(GTest REQUIRED)
add_executable(owners owners.cpp)
target_link_libraries(owners GTest::gtest GTest::gtest_main)
gtest_discover_tests(owners)
add_test(NAME in_namespace COMMAND sh -c "echo starting; echo 'nsrun: needs root, skipped' >&2; exit 77")
add_test(NAME silent COMMAND sh -c "exit 77")
set_tests_properties(in_namespace silent PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME fails COMMAND sh -c "echo boom; exit 3")
# A reason after more output than CTest keeps (300 KB).
add_test(NAME verbose COMMAND sh -c "yes 'a line of output' | head -n 25000; echo 'the reason after a long output'; exit 77")
set_tests_properties(verbose PROPERTIES SKIP_RETURN_CODE 77)
# Tests CTest did not run and counts as failed: no skips.
add_test(NAME setup_breaks COMMAND sh -c "exit 1")
add_test(NAME needs_broken COMMAND sh -c "exit 0")
set_tests_properties(setup_breaks PROPERTIES FIXTURES_SETUP broken)
set_tests_properties(needs_broken PROPERTIES FIXTURES_REQUIRED broken)
add_test(NAME no_program COMMAND /nonexistent/velto-test-program)
'''


def test_skip_reasons_follow_the_summary(tmp_path):
    source, build = tmp_path / "source", tmp_path / "build"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(PROJECT)
    (source / "owners.cpp").write_text(TESTS)
    subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build], check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    done = subprocess.run(["make", "-s", "-C", REPO_ROOT, "--no-print-directory", "test-native",
                           f"BUILD_DIR={build}", "JOBS=2"], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode != 0, done.stdout  # the failing test
    summary = done.stdout.split("The following tests did not run:", 1)[1]
    reasons = summary[summary.index("Skipped tests and their reasons"):].splitlines()[1:]
    assert reasons == [
        "SKIPPED [7] needs root (Root.T0, Root.T1, Root.T2, Root.T3, Root.T4 and 2 more)",
        "SKIPPED [1] (exit status 77, nothing printed) (silent)",
        "SKIPPED [1] (no reason given) (Owners.Bare)",
        "SKIPPED [1] first line second line (Owners.Multiline)",
        "SKIPPED [1] nsrun: needs root, skipped (in_namespace)",
        "SKIPPED [1] the reason after a long output (verbose)",
    ]
    failed = summary[summary.index("The following tests FAILED:"):summary.index("Skipped tests and their")]
    assert "needs_broken (Not Run)" in failed and "no_program (Not Run)" in failed
