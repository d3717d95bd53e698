// What a function writes to a stream, for the tests of the output code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

inline std::string captured_output(std::function<void(std::FILE*)> const& write) {
  std::FILE* stream = std::tmpfile();
  write(stream);
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
  std::fclose(stream);
  return text;
}
