#pragma once

// The environment under which build/iphone-screen sees only the project's
// scripted GStreamer test devices (tests/gstreamer/device_script.h), never a
// camera or capture card of the machine.

#include <map>
#include <string>

namespace testing_support {

inline std::map<std::string, std::string> testDevices(const std::string& devices) {
  return {{"GST_PLUGIN_SYSTEM_PATH_1_0", GST_TEST_SYSTEM_PLUGINS},
          {"GST_PLUGIN_PATH_1_0", GST_TEST_PLUGINS},
          {"GST_REGISTRY_1_0", GST_TEST_REGISTRY},
          {"IPHONE_SCREEN_TEST_DEVICES", devices}};
}

}  // namespace testing_support
