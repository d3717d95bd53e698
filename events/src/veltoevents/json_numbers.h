// Numbers in JSON text as the settings files' readers take them: the
// grammar of JSON (which the JSON library's tokener stretches even in its
// strict mode) and, for integers, the 64 bits the JSON library holds.
#pragma once

#include <string_view>

namespace vlev {

// What the numbers of a JSON text hold, outside its strings and comments.
struct NumberJudgement {
  // A leading zero, a point without a digit on either side: no JSON.
  bool not_json = false;
  // An integer past 2^64 - 1 or below -2^63, which the JSON library reads
  // as the nearest of the two: another number, written back as that.
  bool out_of_range = false;

  bool held() const { return !not_json && !out_of_range; }
};

NumberJudgement judge_numbers(std::string_view text);

}  // namespace vlev
