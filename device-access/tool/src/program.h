// How the program was invoked: the error line names the path as it was
// passed, the help and the usage hint only its last component.
#pragma once

void set_invoked_path(char const* path);
char const* invoked_path();
char const* program_name();
