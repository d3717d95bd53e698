// A umockdev testbed per test for binaries that run under umockdev-wrapper;
// unwrapped, libudev would silently show the machine's real /sys.
#pragma once

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <string>

inline bool umockdev_wrapped() {
  char const* preload = std::getenv("LD_PRELOAD");
  return preload && std::string(preload).find("libumockdev-preload") != std::string::npos;
}

class Testbed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(umockdev_wrapped()) << "run this binary under umockdev-wrapper";
    bed_ = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
  }
  void TearDown() override {
    if (bed_)
      g_object_unref(bed_);
  }

  void load_file(std::string const& path) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_file(bed_, path.c_str(), &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  void load(std::string const& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, description.c_str(), &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }

  UMockdevTestbed* bed_{nullptr};
};

// Bed T1: a hub with a stick, its disk and partition, and a keyboard.
class UsbDevices : public Testbed {
 protected:
  void SetUp() override {
    Testbed::SetUp();
    load_file(ZOLK_ADM_TEST_DATA "/usb_devices.umockdev");
  }
};
