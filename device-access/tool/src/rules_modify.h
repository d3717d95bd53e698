// Changing one saved rule: its name, action, access settings, enabled flag
// and description; never its target.
#pragma once

// The handler of "rules modify"; the arguments start at index.
void rules_modify(int argc, char** argv, int index);
