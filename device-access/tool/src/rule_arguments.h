// The arguments of rules add, modify and delete: an optional rule name and
// one comma-separated property list such as allow,dev=/dev/sdb1,owner=root.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// Key to value, keys compared byte by byte; a flag such as allow has the
// empty value.
using property_map_t = std::map<std::string, std::string, std::less<>>;

// A letter or digit (of the process locale), "_" or "-": what rule names
// and property keys are made of.
bool is_name_char(char c);
// Neither allow nor block, and one or more of those characters.
bool validate_rule_name(std::string_view text);

// Reads the arguments from the index on: a positional name, then the property
// list. A "name" property becomes the second name, or the name when no
// positional one was given.
property_map_t parse_rule_arguments(int argc, char** argv, int index, std::string& name, std::string& second_name);
// As above, refusing a positional name together with a "name" property.
property_map_t parse_rule_arguments_single_name(int argc, char** argv, int index, std::string& name);

// The property list alone.
property_map_t parse_property_list(std::string_view list);
// Resolves the escapes \\ and \" of a raw value.
std::string unescape_property_value(std::string_view raw);
