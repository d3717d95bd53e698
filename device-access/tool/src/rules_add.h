// rules add: one new device access rule from the command line.
#pragma once

// Prints the new rule's name; raises on every failure, having written nothing.
void rules_add(int argc, char** argv, int index);
