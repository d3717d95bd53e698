// An argument vector after a program name, as main receives it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct arguments_t {
  explicit arguments_t(std::vector<std::string> arguments) : words(std::move(arguments)) {
    words.insert(words.begin(), "zolk-adm");
    for (auto& word : words)
      pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  // The words of a line split at blanks.
  static arguments_t from_line(std::string const& line) {
    std::istringstream in(line);
    std::vector<std::string> split;
    for (std::string word; in >> word;)
      split.push_back(word);
    return arguments_t(std::move(split));
  }
  arguments_t(arguments_t const&) = delete;
  arguments_t(arguments_t&& other) = default;

  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::string> words;
  std::vector<char*> pointers;
};
