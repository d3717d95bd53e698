// One target takes one rule: a new rule is refused when a saved rule, of any
// action and enabled or not, names the same target.
#pragma once

#include <zolk/records.h>

#include "rule_arguments.h"
#include "rule_target.h"

// Raises "there is an equivalent rule: <name> (<the new rule's set>)".
void refuse_equivalent_rule(rule_target_kind_t kind, property_map_t const& properties,
                            zolk::device_list_t const& saved_rules);
