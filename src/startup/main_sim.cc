// iphone-screen-sim: the program over this machine's backends, with a
// simulated iPhone in place of the capture device.

#include "host/error_report.h"
#include "platform/image/png_writer.h"
#include "platform/posix/main_run_loop.h"
#include "platform/posix/process.h"
#include "platform/sim/rung_log.h"
#include "platform/sim/scripted_encoders.h"
#include "platform/sim/sim_capture.h"
#include "platform/x264/x264_compression.h"
#include "startup/stages.h"

int main(int argc, char** argv) {
  iphone_screen::reportUncaughtExceptions();
  iphone_screen::runStages(argc, argv, platform::posix::process(), [] {
    std::string word;
    const auto scenario = platform::sim::scenarioFromEnvironment(word);
    // A broken test setup says so in the program's own report form.
    if (!scenario) iphone_screen::fail("failed", "Unusable simulator scenario word: " + word);
    return iphone_screen::Backends{
        platform::sim::simulatedIphone(*scenario),
        platform::sim::scriptedEncoders(*scenario,
                                        platform::x264::compressionSessions({
                                            .follows = !scenario->effortFixed,
                                            .effort = nullptr,
                                            .rungTaken = platform::sim::rungLog(*scenario),
                                        })),
        platform::image::pngWriter(), platform::posix::mainRunLoop()};
  });
}
