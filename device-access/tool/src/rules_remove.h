// Deleting saved rules, by name or by a filter of properties.
#pragma once

#include <string>

// The handler of "rules delete"; the arguments start at index. Several
// matches need --force; block rules then go first.
void rules_remove(int argc, char** argv, int index);

// Deletes one rule after the critical-device check; each call reads and
// saves the devices file by itself.
void remove_rule(std::string const& name);
