// A rules command's read, checks and write of the saved rules as one change.
#pragma once

#include <functional>

// Runs the change holding the admin configuration's lock and then the
// devices file's, the order in which every command takes them: a second
// command that changes the rules, or the switches and the rule files, waits
// until this one has saved, and this one decides on what it then writes.
void as_one_rule_change(std::function<void()> const& change);
