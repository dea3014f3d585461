/*
 * Watches the program's memory under three loads: a long stream that is read steadily, a parent
 * that reads too slowly, and a flood of large requests. Each function starts its own child, drives
 * it through its pipes, then closes the input and waits up to 10 s for it to finish. They return 0
 * whatever was measured, so the outcome is in the rows alone.
 */
#include <chrono>
#include <thread>

#include "parent/child_process.h"
#include "parent/message_splitter.h"
#include "stream/modes.h"
#include "stream/paced_run.h"
#include "stream/table.h"

namespace stream_bench {

using Clock = std::chrono::steady_clock;
using iphone_screen::MessageType;
using parent::code;

int soak(double minutes) {
  parent::ChildProcess child(program(), {});
  const auto start = Clock::now();
  // Below minute 0, so that the first pass prints a starting figure to compare the later ones
  // with.
  int reported = -1;
  while (Clock::now() - start < std::chrono::duration<double>(minutes * 60)) {
    child.takeOutput(std::chrono::milliseconds(100));  // read, so the program streams on
    const int minute =
        static_cast<int>(std::chrono::duration<double>(Clock::now() - start).count() / 60);
    if (minute > reported) {
      reported = minute;
      row("resident memory after " + std::to_string(minute) + " min (MB)",
          format("%.0f", static_cast<double>(child.residentKilobytes()) / 1024), "", "");
    }
  }
  // The loop may end before a pass sees the last whole minute: a soak of 2 minutes stops at 2.0
  // with minute 1 reported, and the closing row comes from here. A soak of 2.5 has already
  // reported minute 2.
  if (reported < static_cast<int>(minutes))
    row("resident memory after " + format("%.0f", minutes) + " min (MB)",
        format("%.0f", static_cast<double>(child.residentKilobytes()) / 1024), "", "");
  child.closeInput();
  child.wait(std::chrono::seconds(10));
  return 0;
}

// A parent far slower than the stream: one pipeful (64 kB) every 0.3 s.
// The program drops frames rather than keep them: its memory stays flat.
int slowReader(double seconds) {
  parent::ChildProcess child(program(), {});
  std::string stream;
  long early = 0, late = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    if (auto bytes = child.takeOutput(std::chrono::milliseconds(10))) stream += *bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Zero means not yet taken, so this keeps the first reading after a quarter of the run, just
    // past 15 s of 60.
    if (early == 0 && elapsed > seconds / 4) early = child.residentKilobytes();
    // Overwritten on each pass of the final second, so the last reading stays.
    if (elapsed > seconds - 1) late = child.residentKilobytes();
  }
  child.closeInput();
  // Output still unread when the input closes is added too, so its samples are counted.
  stream += child.wait(std::chrono::seconds(10)).standardOutput;
  parent::MessageSplitter splitter;
  splitter.add(stream);
  int samples = 0;
  while (auto message = splitter.next())
    samples += message->type == code(MessageType::keyFrame) ||
               message->type == code(MessageType::deltaFrame);
  const std::string after = format("%.0f s", seconds);
  row("slow reader: resident memory after " + format("%.0f s (MB)", seconds / 4),
      format("%.0f", static_cast<double>(early) / 1024), "", "");
  row("slow reader: resident memory after " + format("%.0f s (MB)", seconds - 1),
      format("%.0f", static_cast<double>(late) / 1024), "", "");
  row("slow reader: samples read in " + after + " (of " + format("%.0f", seconds * 60) + ")",
      std::to_string(samples), "", "");
  return 0;
}

// A parent that floods the program with 1 MB lines and reads nothing for 3 s:
// the program stops reading once too many requests wait, so the flood is
// held back in the parent's pipe, not in the program's memory.
int flood(int requests) {
  // With "png ", the 15 characters of the folder and the newline, each line comes to exactly
  // 1048576 bytes.
  const std::string path = "missing-folder/" + std::string((1 << 20) - 20, 'p');
  parent::ChildProcess child(program(), {}, {{"IPHONE_SCREEN_SIM_SCENARIO", "sizes=64x64"}});
  // Writes on a thread of its own, because a write can wait while the program is not reading, and
  // the answers must still be read here for it to go on.
  std::thread writer([&] {
    for (int i = 0; i < requests; ++i)
      if (!child.writeInput("png " + path + "\n")) return;
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  parent::MessageSplitter splitter;
  int answers = 0;
  const auto start = Clock::now();
  while (answers < requests && Clock::now() - start < std::chrono::seconds(300)) {
    auto bytes = child.takeOutput(std::chrono::milliseconds(200));
    if (!bytes) break;
    splitter.add(*bytes);
    while (auto message = splitter.next()) answers += message->type == code(MessageType::png);
  }
  // Joined before the input is closed, as the thread writes to that same input.
  writer.join();
  child.closeInput();
  const auto finished = child.wait(std::chrono::seconds(10));
  // The peak over the child's whole life, so a rise during the 3 s without reading is not missed.
  row("flood of " + std::to_string(requests) + " 1 MB lines: peak resident memory (MB)",
      format("%.0f", static_cast<double>(finished.maxResidentKilobytes) / 1024), "", "");
  row("flood of " + std::to_string(requests) + " 1 MB lines: answered", std::to_string(answers), "",
      "");
  return 0;
}
}  // namespace stream_bench
