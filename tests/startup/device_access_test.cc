#include "startup/device_access.h"

#include <gtest/gtest.h>

namespace iphone_screen {
namespace {

class NamedDevice final : public platform::CaptureDevice {
 public:
  explicit NamedDevice(std::string name) : name_(std::move(name)) {}
  std::string localizedName() const override { return name_; }

 private:
  std::string name_;
};

TEST(PickDevice, TakesTheWantedNameElseTheOnlyDevice) {
  using Devices = std::vector<std::shared_ptr<platform::CaptureDevice>>;
  auto device = [](const char* name) { return std::make_shared<NamedDevice>(name); };
  const auto phone = device("iPhone"), pad = device("iPad"), twin = device("iPhone");
  const auto composed = device("Jos\xC3\xA9's iPhone");     // é as one code point
  const auto decomposed = device("Jose\xCC\x81's iPhone");  // e and a combining acute accent

  struct Case {
    const char* what;
    Devices offered;
    std::optional<std::string> wanted;
    std::shared_ptr<platform::CaptureDevice> chosen;
  };
  const Case cases[] = {
      {"nothing offered", {}, std::nullopt, nullptr},
      {"nothing offered, a name wanted", {}, "iPhone", nullptr},
      {"one device, no name", {phone}, std::nullopt, phone},
      {"one device with another name", {pad}, "iPhone", pad},
      {"two devices, no name", {phone, pad}, std::nullopt, nullptr},
      {"two devices, the second wanted", {pad, phone}, "iPhone", phone},
      {"two devices with the wanted name: the first", {phone, twin}, "iPhone", phone},
      {"two devices, neither wanted", {phone, pad}, "Watch", nullptr},
      {"names that differ in composition only",
       {pad, decomposed},
       "Jos\xC3\xA9's iPhone",
       decomposed},
      {"the other way round", {pad, composed}, "Jose\xCC\x81's iPhone", composed},
      {"case counts", {pad, phone}, "iphone", nullptr},
      {"an empty name is a name", {phone, pad}, "", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(pickDevice(c.offered, c.wanted), c.chosen) << c.what;
}

}  // namespace
}  // namespace iphone_screen
