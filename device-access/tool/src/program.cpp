/*
 * Keeps the invoked path, zolk-adm by default, and gives its last component as the program name.
 */
#include "program.h"

#include <cstring>

namespace {

char const* invoked = "zolk-adm";

}  // namespace

void set_invoked_path(char const* path) {
  if (path && *path)
    invoked = path;
}

char const* invoked_path() { return invoked; }

char const* program_name() {
  char const* slash = std::strrchr(invoked, '/');
  return slash ? slash + 1 : invoked;
}
