#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"

namespace iphone_screen {

// Lets screen-capture devices be offered: sets the system property, whatever
// comes of it.
void allowScreenDevices();

// Gets permission to capture video, asking the user if nobody has yet and
// running the main run loop while the answer is awaited. Returns only when
// capture is authorized; otherwise ends the process with the "camera" report.
void askCamera();

// Looks for the iPhone's screen, up to 20 times a quarter of a second apart,
// and leaves it in `device`; ends the process with the "no-iphone" report
// when none is found.
void findDevice();

// The device to capture among those offered: the first whose name is the
// wanted one (canonically equivalent Unicode counts as equal, case does
// not), else the only device offered, else none.
std::shared_ptr<platform::CaptureDevice> pickDevice(
    const std::vector<std::shared_ptr<platform::CaptureDevice>>& devices,
    const std::optional<std::string>& wanted);

}  // namespace iphone_screen
