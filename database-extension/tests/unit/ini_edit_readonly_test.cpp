// Runs in a private namespace where /run/qarn-ini is a read-only bind of a
// fixture directory holding qarn.ini.
#include <gtest/gtest.h>

#include <velto_test/files.h>

#include "settings/ini_edit.h"

namespace {

TEST(IniEditReadOnly, WriteFailsAndLeavesTheFile)
{
    const std::string path = "/run/qarn-ini/qarn.ini";
    const std::string before = velto_test::read_file(path);
    ASSERT_FALSE(before.empty());
    IniEdit editor(path);
    EXPECT_EQ(editor.ReadValue("Configuration", "VerifyPeer"), "1");
    EXPECT_EQ(editor.WriteValue("Configuration", "VerifyPeer", "0"), 1);
    EXPECT_EQ(editor.LastError(), "Can not open file '" + path + "'");
    EXPECT_EQ(velto_test::read_file(path), before);
}

} // namespace
