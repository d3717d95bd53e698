// The json-c wrapper hands its one reference over exactly once (the
// sanitizers catch a leak or a double put), and the printing rule.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "json.h"
#include "options.h"
#include "captured_output.h"
#include "test_support.h"

namespace {

std::string printed(json::object_t const& value) {
  return captured_output([&](std::FILE* stream) { json::print_json(stream, value); });
}

TEST(JsonObject, CopiesShareMovesAndHandOversEmpty) {
  json::object_t object = json::object_t::object();
  object.add_string("k", "v");
  json::object_t copy(object);
  EXPECT_EQ(copy.get(), object.get());
  json::object_t moved(std::move(copy));
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(moved.get(), object.get());

  json::object_t array = json::object_t::array();
  array.append(std::move(moved));
  EXPECT_TRUE(moved.empty());
  json::object_t number = json::object_t::integer(2);
  object.add("n", std::move(number));
  EXPECT_TRUE(number.empty());
  // The array and the first wrapper both hold the object.
  EXPECT_EQ(printed(array), "[ { \"k\": \"v\", \"n\": 2 } ]\n");

  json::object_t assigned;
  assigned = array;
  assigned = json::object_t::boolean(true);
  EXPECT_EQ(printed(assigned), "true\n");
}

TEST(JsonObject, EmptyWrapperCannotBeCopied) {
  json::object_t empty;
  EXPECT_EQ(zolk::testing::logic_error_text([&] { json::object_t copy(empty); }), "Failed to copy json object");
}

TEST(JsonObject, StringsKeepTheirBytes) {
  json::object_t object = json::object_t::object();
  object.add_string("path", std::string_view("/dev/a\0b", 8)).add_string("ru", "шина");
  EXPECT_EQ(printed(object), "{ \"path\": \"\\/dev\\/a\\u0000b\", \"ru\": \"шина\" }\n");
  EXPECT_EQ(printed(json::string_array({"a", "b"})), "[ \"a\", \"b\" ]\n");
  EXPECT_EQ(printed(json::string_array({})), "[ ]\n");
}

TEST(JsonPrint, ArrayFilledByTheFiller) {
  EXPECT_EQ(captured_output([](std::FILE* stream) {
              json::print_json_array(stream, [](json::object_t& array) { array.append(json::object_t::integer64(1)); });
            }),
            "[ 1 ]\n");
}

// -V sets a process-wide flag: the pretty form is checked in a child, whose
// status is 0 when the check holds.
int in_verbose_child(bool (*check)()) {
  return zolk::testing::run_in_child([check] {
    char program[] = "zolk-adm";
    char option[] = "-V";
    char* argv[] = {program, option, nullptr};
    if (parse_options(2, argv) != options_outcome_t::run || !verbose())
      return 2;
    return check() ? 0 : 1;
  });
}

// A document of values and of the same values kept as their text.
std::string document_of(bool kept) {
  auto value = [&](json::object_t v) { return kept ? json::printed_value(v) : v; };
  json::object_t rule = json::object_t::object();
  rule.add_string("name", "r\n1").add("expressions", json::string_array({"a", "b"})).add("assign", json::object_t::object());
  json::object_t inner = json::object_t::array();
  inner.append(value(rule)).append(value(json::object_t::array())).append(value(json::object_t::integer(3)));
  json::object_t outer = json::object_t::object();
  outer.add("rules", std::move(inner)).add("one", value(rule));
  json::object_t top = json::object_t::array();
  top.append(value(rule)).append(std::move(outer));
  return printed(top);
}

// Kept as text, a value prints as the value itself at any depth, in the
// compact form and in the pretty form.
TEST(JsonPrint, ValueKeptAsTextPrintsAsTheValue) {
  EXPECT_EQ(document_of(true), document_of(false));
  EXPECT_NE(document_of(false).find("[ { \"name\": \"r\\n1\", \"expressions\": [ \"a\", \"b\" ], \"assign\": { } }"),
            std::string::npos);
  EXPECT_EQ(in_verbose_child([] {
              std::string const pretty = document_of(false);
              return pretty.find("\n      \"expressions\": [\n        \"a\",") != std::string::npos &&
                     document_of(true) == pretty;
            }),
            0);
}

TEST(JsonPrint, VerbosePrintsPretty) {
  EXPECT_EQ(in_verbose_child([] {
              json::object_t object = json::object_t::object();
              object.add_string("state", "disabled").add("list", json::object_t::array());
              return printed(object) == "{\n  \"state\": \"disabled\",\n  \"list\": [\n  ]\n}\n";
            }),
            0);
}

}  // namespace
