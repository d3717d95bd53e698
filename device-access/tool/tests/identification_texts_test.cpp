// Display forms of expressions, identification texts and display names.
#include <gtest/gtest.h>

#include <string>

#include "identification_texts.h"
#include "raised_text.h"

namespace {

using zolk::metadata::classification_rule_t;

// Sets only the name, which is all the identification texts below read.
classification_rule_t rule(std::string const& name) {
  classification_rule_t r;
  r.name = name;
  return r;
}

TEST(DecorateExpression, RecordsShowEqualityAsOneSignAndKeepOtherOperators) {
  struct case_t {
    zolk::expression_t expression;
    std::string shown;
  };
  // In the record form, "==" and "=" both show as a single "=", every other operator is kept as
  // written, and values containing spaces are not quoted.
  case_t const cases[] = {
      {{"serial", "==", "0123"}, "serial=0123"},
      {{"serial", "!=", "0123"}, "serial!=0123"},
      {{"serial", "=", "0123"}, "serial=0123"},
      {{"GROUP", "+=", "disk"}, "GROUP+=disk"},
      {{"MODE", ":=", "0660"}, "MODE:=0660"},
      {{"model", "==", "a b"}, "model=a b"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(out::decorate_expression(c.expression), c.shown) << c.shown;
}

TEST(DecorateExpression, TextsAreParsedAndLoseTheirQuotes) {
  struct case_t {
    std::string text;
    std::string shown;
  };
  // Text is parsed first: surrounding whitespace is dropped, and one pair of quotes around the
  // value is removed.
  case_t const cases[] = {
      {"serial==0123", "serial=0123"},
      {"  serial != 0123 ", "serial!=0123"},
      {"ENV{ID_MODEL}==\"Flash Drive\"", "ENV{ID_MODEL}=Flash Drive"},
      {"model==\"\"", "model="},
      {"model=abc", "model=abc"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(out::decorate_expression(c.text), c.shown) << c.text;

  // An empty text, an unclosed quote, a missing key and a missing operator each fail, and the
  // message repeats the whole text.
  for (std::string const text : {"", "serial==\"0123", "serial==\"", "==0123", "serial"})
    EXPECT_EQ(raised([&] { out::decorate_expression(text); }), "Invalid expression format: " + text) << text;
}

TEST(DecorateExpression, ClassificationExpressionsStayAsTheyAre) {
  std::string const text = "SUBSYSTEMS==\"usb\", ENV{DEVTYPE}==\"usb_device\"";
  // Classification expressions pass through unchanged, quotes and all.
  EXPECT_EQ(out::decorate_classification_expression(text), text);
}

TEST(Identification, BusesAndTypesByName) {
  EXPECT_EQ(out::bus_identification(rule("usb")), "bus=usb");
  EXPECT_EQ(out::type_identification(rule("usb"), rule("storage")), "bus=usb,type=storage");
  // Unlike the decorated form, join_expressions keeps "==" as written, and an empty list gives an
  // empty text.
  EXPECT_EQ(out::join_expressions({{"a", "==", "1"}, {"b", "!=", "2"}}), "a==1,b!=2");
  EXPECT_EQ(out::join_expressions({}), "");
}

TEST(Identification, DevicesByExpressionsAndNode) {
  struct case_t {
    char const* what;
    ud::device_t device;
    std::string identification;
  };
  // The node comes from DEVNAME and always goes last. An empty DEVNAME adds nothing, and bus and
  // type never appear in this text.
  case_t const cases[] = {
      {"all and a node",
       {"/sys/a",
        {{"ID_SERIAL_SHORT", "0123"}, {"ID_VENDOR_ID", "0781"}, {"ID_MODEL_ID", "5567"}, {"DEVNAME", "/dev/sdb"}}},
       "serial=0123,vendor=0781,model=5567,dev=/dev/sdb"},
      {"no node", {"/sys/a", {{"ID_VENDOR_ID", "0781"}, {"DEVNAME", ""}}}, "vendor=0781"},
      {"only a node", {"/sys/a", {{"DEVNAME", "/dev/input/event5"}}}, "dev=/dev/input/event5"},
      {"short serial from the long one", {"/sys/a", {{"ID_SERIAL", "Maker_Stick_999-0:0"}}}, "serial=999"},
      {"nothing", {"/sys/a", {{"DEVNAME", ""}, {"ZOLK_BUS", "usb"}}}, ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(out::device_identification(c.device), c.identification) << c.what;
}

TEST(DisplayName, ModelAndVendorFromTheFirstPropertyThatTellsMoreThanTheId) {
  struct case_t {
    char const* what;
    ud::device_t::map_t properties;
    std::string name;
  };
  // Model and vendor are each taken from the first candidate that is non-empty and differs from
  // its id. In the second case, both database names equal their ids, so the vendor comes from
  // ID_VENDOR and the model skips the empty ID_MODEL and lands on ID_USB_MODEL. When no name
  // differs, the id itself is used, and with nothing at all the " ()" frame stays.
  case_t const cases[] = {
      {"database names first",
       {{"ID_VENDOR_ID", "1f2e"}, {"ID_VENDOR_FROM_DATABASE", "Kestrel Devices"}, {"ID_VENDOR", "Kestrel"},
        {"ID_MODEL_ID", "3d4c"}, {"ID_MODEL_FROM_DATABASE", "Flash Drive 16G"}, {"ID_MODEL", "Flash_Drive"}},
       "Flash Drive 16G (Kestrel Devices)"},
      {"a database name equal to the id falls through",
       {{"ID_VENDOR_ID", "1f2e"}, {"ID_VENDOR_FROM_DATABASE", "1f2e"}, {"ID_VENDOR", "Kestrel"},
        {"ID_MODEL_ID", "3d4c"}, {"ID_MODEL_FROM_DATABASE", "3d4c"}, {"ID_MODEL", ""}, {"ID_USB_MODEL", "Stick"}},
       "Stick (Kestrel)"},
      {"the usb names last",
       {{"ID_USB_VENDOR", "Orlan"}, {"ID_USB_MODEL", "Keyboard"}},
       "Keyboard (Orlan)"},
      {"only ids", {{"ID_VENDOR_ID", "1f2e"}, {"ID_MODEL_ID", "3d4c"}, {"ID_MODEL", "3d4c"}}, "3d4c (1f2e)"},
      {"nothing", {}, " ()"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(out::device_display_name({"/sys/a", c.properties}), c.name) << c.what;
}

}  // namespace
