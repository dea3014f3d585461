#include "startup/device_access.h"

#include <utf8proc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "host/error_report.h"
#include "startup/state.h"

namespace iphone_screen {
namespace {

constexpr int discoveryAttempts = 20;
constexpr auto discoveryWait = std::chrono::milliseconds(250);   // between attempts
constexpr auto permissionPoll = std::chrono::milliseconds(100);  // between looks at the answer

// The user's answer, handed from the platform's completion thread to the
// main thread. Shared by both, so whichever lets go last frees it.
struct Answer {
  static constexpr int none = -1;
  std::atomic<int> granted{none};  // none, 0 or 1
};

// The canonical decomposition (NFD) of a name, so that names that differ
// only in how their letters are composed compare equal.
std::string decomposed(const std::string& text) {
  utf8proc_uint8_t* result = nullptr;
  const auto length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &result, UTF8PROC_DECOMPOSE);
  if (length < 0) return text;  // not UTF-8: compared byte for byte
  std::string normal(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
  std::free(result);
  return normal;
}

}  // namespace

void allowScreenDevices() {
  allow = 1;
  address = {platform::allowScreenCaptureDevicesSelector, platform::globalScope,
             platform::mainElement};
  backends.capture->setPropertyData(platform::systemObject, address, 0, nullptr, sizeof allow,
                                    &allow);
}

void askCamera() {
  auto& capture = *backends.capture;
  if (capture.authorizationStatus(platform::MediaType::video) ==
      platform::AuthorizationStatus::notDetermined) {
    auto answer = std::make_shared<Answer>();
    capture.requestAccess(platform::MediaType::video, [answer](bool granted) {
      answer->granted.store(granted ? 1 : 0, std::memory_order_release);
    });
    // No time limit: the user may take as long as they like to answer.
    while (answer->granted.load(std::memory_order_acquire) == Answer::none)
      backends.mainLoop->runFor(permissionPoll);
  }
  // The status after the question decides, not the answer given.
  if (capture.authorizationStatus(platform::MediaType::video) !=
      platform::AuthorizationStatus::authorized)
    fail("camera",
         "macOS doesn't let Tarnwick use the camera, which an iPhone's screen counts as.");
}

void findDevice() {
  device.reset();
  for (int attempt = 0; attempt < discoveryAttempts; ++attempt) {
    const auto offered = backends.capture->discoverDevices({platform::DeviceType::external},
                                                           platform::MediaType::muxed,
                                                           platform::DevicePosition::unspecified);
    device = pickDevice(offered, name);
    if (device) return;
    backends.mainLoop->runFor(discoveryWait);
  }
  fail("no-iphone", "The iPhone's screen isn't offered: plug it in by cable and unlock it.");
}

std::shared_ptr<platform::CaptureDevice> pickDevice(
    const std::vector<std::shared_ptr<platform::CaptureDevice>>& devices,
    const std::optional<std::string>& wanted) {
  if (wanted) {
    const std::string want = decomposed(*wanted);
    for (const auto& offered : devices)
      if (decomposed(offered->localizedName()) == want) return offered;
  }
  if (devices.size() == 1) return devices.front();
  return nullptr;
}

}  // namespace iphone_screen
