// Pieces of file names shared by the writer and the lock: where a path's
// file lives, its name, and a short tag that stands for a long name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velto_support::detail {

inline std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FNV-1a of the name, as 8 hex digits: the same in every process.
inline std::string name_tag(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

}  // namespace velto_support::detail
