// Runs in a private namespace where /run/qarn-ini is a read-only bind of a
// fixture directory holding qarn.ini.
#include <gtest/gtest.h>

#include "ini_edit.h"
#include "temp_dir.h"

namespace {

TEST(IniEditReadOnly, WriteFailsAndLeavesTheFile)
{
    const std::string path = "/run/qarn-ini/qarn.ini";
    const std::string before = qarn_test::readFile(path);
    ASSERT_FALSE(before.empty());
    IniEdit editor(path);
    EXPECT_EQ(editor.ReadValue("Configuration", "VerifyPeer"), "1");
    EXPECT_EQ(editor.WriteValue("Configuration", "VerifyPeer", "0"), 1);
    EXPECT_EQ(editor.LastError(), "Can not open file '" + path + "'");
    EXPECT_EQ(qarn_test::readFile(path), before);
}

} // namespace
