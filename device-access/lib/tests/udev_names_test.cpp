// Property names that the generated rules write and the admin tool reads.
#include <list>
#include <string>
#include <vector>

#include "test_support.h"
#include "zolk/zolk.h"

namespace zolk {
namespace {

TEST(UdevNames, EnvFormsWrapTheName) {
  // An empty name still yields the wrapper, with nothing between the braces.
  EXPECT_EQ(udev_env(""), "ENV{}");
  EXPECT_EQ(udev_env("ZOLK_TYPE"), "ENV{ZOLK_TYPE}");
  // The fourteen constants are compared as one vector against the list below, position by
  // position, so each constant must equal the string at its own index.
  std::vector<std::string> const forms{
      udev::env_id_serial,      udev::env_id_serial_short, udev::env_id_vendor_id,
      udev::env_id_model_id,    udev::env_zolk_tunable,    udev::env_zolk_processed,
      udev::env_zolk_target,    udev::env_zolk_type,       udev::env_zolk_types,
      udev::env_zolk_has_type,  udev::env_zolk_bus,        udev::env_zolk_owner,
      udev::env_zolk_group,     udev::env_zolk_mode};
  std::vector<std::string> const expected{
      "ENV{ID_SERIAL}",     "ENV{ID_SERIAL_SHORT}", "ENV{ID_VENDOR_ID}", "ENV{ID_MODEL_ID}",
      "ENV{ZOLK_TUNABLE}",  "ENV{ZOLK_PROCESSED}",  "ENV{ZOLK_TARGET}",  "ENV{ZOLK_TYPE}",
      "ENV{ZOLK_TYPES}",    "ENV{ZOLK_HAS_TYPE}",   "ENV{ZOLK_BUS}",     "ENV{ZOLK_OWNER}",
      "ENV{ZOLK_GROUP}",    "ENV{ZOLK_MODE}"};
  EXPECT_EQ(forms, expected);
}

TEST(UdevNames, BuildStringListJoinsWithCommaBlank) {
  // An empty element keeps its place: the separator is written on both sides of it, giving "a, ,
  // b".
  EXPECT_EQ(build_string_list(std::list<std::string>{"a", "", "b"}), "a, , b");
  EXPECT_EQ(build_string_list(std::vector<std::string>{"only"}), "only");
  // No elements give the empty string, with no separator at all.
  EXPECT_EQ(build_string_list(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace zolk
