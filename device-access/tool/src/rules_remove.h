// Deleting saved rules, by name or by a filter of properties.
#pragma once

#include <string>

#include <zolk/devices_file.h>

// The handler of "rules delete"; the arguments start at index. Several
// matches need --force; block rules then go first.
void rules_remove(int argc, char** argv, int index);

// Deletes one rule after the critical-device check, deciding on the rules
// of the store, which then holds the file as saved.
void remove_rule(zolk::devices_store_t& store, std::string const& name);
