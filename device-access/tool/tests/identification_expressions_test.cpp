// Expressions derived from a device's properties and from names.
#include <gtest/gtest.h>

#include <string>

#include "identification_expressions.h"

namespace {

// Concatenates key, operator and value, with a comma before every entry except the first. For
// example, {serial,==,0123} and {vendor,==,0781} give "serial==0123,vendor==0781".
std::string joined(ud::expressions_t const& expressions) {
  std::string text;
  for (auto const& e : expressions)
    text += (text.empty() ? "" : ",") + e.key + e.op + e.value;
  return text;
}

TEST(IdentificationExpressions, FromDeviceProperties) {
  struct case_t {
    char const* what;
    ud::device_t device;
    std::string identification;
    std::string bus_type;
  };
  // The short serial wins over the long one. An empty short serial falls back to a serial taken
  // from ID_SERIAL, as in the 999 case, and a serial derived that way is kept even when it comes
  // out empty.
  case_t const cases[] = {
      {"all three",
       {"/sys/a", {{"ID_SERIAL_SHORT", "0123"}, {"ID_VENDOR_ID", "0781"}, {"ID_MODEL_ID", "5567"}}},
       "serial==0123,vendor==0781,model==5567",
       ""},
      {"both serials: the short one",
       {"/sys/a", {{"ID_SERIAL", "Maker_Stick_999-0:0"}, {"ID_SERIAL_SHORT", "0123"}}},
       "serial==0123",
       ""},
      {"empty short serial falls back",
       {"/sys/a", {{"ID_SERIAL", "Maker_Stick_999-0:0"}, {"ID_SERIAL_SHORT", ""}}},
       "serial==999",
       ""},
      {"short serial made empty still stands", {"/sys/a", {{"ID_SERIAL", "Maker_Stick_-0:0"}}}, "serial==", ""},
      {"empty values do not count",
       {"/sys/a", {{"ID_SERIAL", ""}, {"ID_VENDOR_ID", ""}, {"ID_MODEL_ID", "5567"}, {"ZOLK_BUS", ""}}},
       "model==5567",
       ""},
      {"no identifiers",
       {"/sys/a", {{"ID_VENDOR", "Maker"}, {"ZOLK_BUS", "usb"}, {"ZOLK_TYPE", "hid"}}},
       "",
       "bus==usb,type==hid"},
      {"type without bus", {"/sys/a", {{"ZOLK_TYPE", "storage"}}}, "", "type==storage"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined(ud::device_identification_expressions(c.device)), c.identification);
    // Bus and type expressions come from ZOLK_BUS and ZOLK_TYPE, separate from the identifying
    // ones. An empty or missing property adds nothing.
    EXPECT_EQ(joined(ud::device_bus_type_identification_expressions(c.device)), c.bus_type);
  }
}

TEST(IdentificationExpressions, FromNames) {
  ud::device_t const bare{"/sys/a", {}};
  ud::device_t const stick{"/sys/a", {{"ID_SERIAL_SHORT", "0123"}}};
  // The identifying expressions come first, followed by the given bus and type names.
  EXPECT_EQ(joined(ud::device_identification_expressions("usb", "storage", stick)),
            "serial==0123,bus==usb,type==storage");
  EXPECT_EQ(joined(ud::device_identification_expressions("usb", "hid", bare)), "bus==usb,type==hid");
  // With an explicit bus argument, even an empty bus yields "bus==", while the one-argument form
  // yields only the type.
  EXPECT_EQ(joined(ud::type_identification_expressions("", "hid")), "bus==,type==hid");
  EXPECT_EQ(joined(ud::type_identification_expressions("hid")), "type==hid");
  EXPECT_EQ(joined(ud::bus_identification_expressions("")), "bus==");
}

}  // namespace
