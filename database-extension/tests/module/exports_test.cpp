// What the two server modules export by plain name: the entry points the
// server and plain C callers look up, and what must stay out of the
// production module.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <velto_test/command.h>

namespace {

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    for (const std::string& n : names)
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ModuleExports, PlainNamesAndTestOnlyEntryPoints)
{
    const std::set<std::string> production = velto_test::defined_dynamic_symbols(QARN_MODULE_FILE);
    const std::set<std::string> hooks = velto_test::defined_dynamic_symbols(QARN_HOOKS_FILE);
    ASSERT_FALSE(production.empty());
    ASSERT_FALSE(hooks.empty());

    const struct {
        const std::set<std::string>& symbols;
        const char* module;
        const char* name;
        bool exported;
    } cases[] = {
        {production, "libqarn", "Pg_magic_func", true},
        {production, "libqarn", "pg_finfo_xp_getversion", true},
        {production, "libqarn", "xp_getversion", true},
        {production, "libqarn", "pg_finfo_xp_logincomplex", true},
        {production, "libqarn", "dumpToFile", true},
        {production, "libqarn", "_PG_init", true},
        // The settings are defined once, by the production module.
        {hooks, "libqarn_testhooks", "_PG_init", false},
        {hooks, "libqarn_testhooks", "qarn_t_uuid", true},
        {hooks, "libqarn_testhooks", "Pg_magic_func", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.symbols.count(c.name) == 1, c.exported) << c.module << ": " << c.name;

    EXPECT_FALSE(anyStartsWith(production, "qarn_t_")) << "test-only entry points in the production module";
}

// A module loaded into a shared server process exports what the server looks
// up and the plain-named dump function, nothing else: no helper, no data
// (the compiled key piece above all).
TEST(ModuleExports, NothingButTheEntryPoints)
{
    const struct {
        const char* file;
        const char* module;
        std::vector<std::string> prefixes;
    } modules[] = {
        {QARN_MODULE_FILE, "libqarn", {"pg_finfo_xp_", "xp_"}},
        {QARN_HOOKS_FILE, "libqarn_testhooks", {"pg_finfo_xp_", "xp_", "pg_finfo_qarn_t_", "qarn_t_"}},
    };
    for (const auto& m : modules) {
        const std::set<std::string> names = velto_test::defined_dynamic_symbols(m.file);
        ASSERT_FALSE(names.empty()) << m.module;
        for (const std::string& name : names) {
            bool allowed = name == "Pg_magic_func" || name == "_PG_init" || name == "dumpToFile";
            for (const std::string& prefix : m.prefixes)
                allowed = allowed || name.rfind(prefix, 0) == 0;
            EXPECT_TRUE(allowed) << m.module << " exports " << name;
        }
        for (const std::string& name : names)
            EXPECT_EQ(name.find("kDefaultKeyPiece"), std::string::npos) << m.module << " exports " << name;
        EXPECT_LT(names.size(), 100u) << m.module;
    }
}

} // namespace
