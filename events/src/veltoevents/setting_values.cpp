/*
 * Checks a run-time setting change before it is written. Names must be UTF-8, and the value must
 * parse as one JSON value that stays within the nesting its file can still be read at. What is
 * written must hold only finite numbers and 64-bit integers. Each check reports the offending text
 * and gives false or null; parse_setting_value hands the parsed object to its caller and releases
 * it on each rejection.
 */
#include "setting_values.h"

#include <cstring>

#include <json-c/json.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "json_files.h"
#include "json_numbers.h"
#include "text_checks.h"

namespace vlev {

bool setting_names_acceptable(const char *section, const char *key) {
  return utf8_or_report("section", section) && utf8_or_report("parameter name", key);
}

json_object *parse_setting_value(const char *section, const char *key, const char *value,
                                 size_t objects_around) {
  // A null or non-UTF-8 value is never parsed, so it gets the same report as unparsable text.
  json_object *parsed = value && is_utf8(value) ? parse_json_value(value) : nullptr;
  // Only a top-level "message-audit-rules" (null section) gets the audit-rule check.
  if (parsed && !section && std::strcmp(key, "message-audit-rules") == 0 &&
      !acceptable_audit_rules(parsed)) {
    json_object_put(parsed);
    parsed = nullptr;
  }
  if (!parsed) {
    report("invalid parameter value: %s\n", value ? printable(value).c_str() : "(null)");
    return nullptr;
  }
  // With 2 objects around the value, it may nest at most kReadableJsonNesting - 2 deep, the bound
  // the report quotes.
  if (const size_t nesting = json_nesting(parsed); objects_around + nesting > kReadableJsonNesting) {
    report("invalid parameter value: %s: nested %zu deep where at most %zu can be read\n",
           printable(value).c_str(), nesting, kReadableJsonNesting - objects_around);
    json_object_put(parsed);
    return nullptr;
  }
  return parsed;
}

bool written_number_readable(json_object *written, const char *value) {
  if (!finite_numbers(written)) {
    report("invalid parameter value: %s: NaN or an infinite number, which no JSON reader takes back\n",
           printable(value).c_str());
    return false;
  }
  // A value written as its text holds no number; any other is the parsed
  // text, where an integer past 64 bits became another.
  if (json_object_is_type(written, json_type_string) || !judge_numbers(value).out_of_range)
    return true;
  report("invalid parameter value: %s: an integer past 64 bits, which the JSON library would change\n",
         printable(value).c_str());
  return false;
}

}  // namespace vlev
