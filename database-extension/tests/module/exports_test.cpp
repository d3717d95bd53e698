// What the two server modules export by plain name: the entry points the
// server and plain C callers look up, and what must stay out of the
// production module.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The dynamic symbols a module defines, as the binary tools list them.
std::set<std::string> definedSymbols(const std::string& module)
{
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + module + "'").c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0) << module;
    return names;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix)
{
    for (const std::string& n : names)
        if (n.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(ModuleExports, PlainNamesAndTestOnlyEntryPoints)
{
    const std::set<std::string> production = definedSymbols(QARN_MODULE_FILE);
    const std::set<std::string> hooks = definedSymbols(QARN_HOOKS_FILE);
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

} // namespace
