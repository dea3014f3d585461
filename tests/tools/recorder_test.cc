// The reference parent, iphone-screen-record: what it records plays whatever
// ends the recording, and its command line says what it does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "parent/child_process.h"
#include "parent/protocol.h"
#include "recorder/recording_backlog.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A guard against a hang, never a measure of pace.
constexpr auto guard = seconds(120);

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Box {
  std::string type;
  std::uint64_t offset = 0, size = 0;
  bool whole = false;  // all its bytes are in the file
};

// The top-level boxes of an MP4 file, the last one possibly cut short.
std::vector<Box> boxes(const std::string& bytes) {
  std::vector<Box> all;
  std::uint64_t at = 0;
  auto be = [&](std::uint64_t from, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[from + i]);
    return value;
  };
  while (at + 8 <= bytes.size()) {
    Box box{bytes.substr(at + 4, 4), at, be(at, 4)};
    if (box.size == 1 && at + 16 <= bytes.size()) box.size = be(at + 8, 8);
    if (box.size == 0) box.size = bytes.size() - at;  // to the end of the file
    if (box.size < 8) break;
    box.whole = at + box.size <= bytes.size();
    all.push_back(box);
    at += box.size;
  }
  return all;
}

std::vector<std::string> types(const std::vector<Box>& all) {
  std::vector<std::string> names;
  for (const auto& box : all) names.push_back(box.type + (box.whole ? "" : " (cut)"));
  return names;
}

long wholeFragments(const std::string& bytes) {
  long count = 0;
  for (const auto& box : boxes(bytes)) count += box.type == "moof" && box.whole;
  return count;
}

// What ffmpeg says when it decodes every frame: nothing for a good file,
// timestamps included (it names any that do not increase).
std::string ffmpegErrors(const fs::path& file) {
  const auto decoded =
      parent::run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}, "",
                  std::chrono::seconds(120));
  return decoded.standardError +
         (decoded.status == 0 ? "" : "(ffmpeg's status " + std::to_string(decoded.status) + ")");
}

// The presentation times of the file's packets, in its time base.
std::vector<long> packetTimes(const fs::path& file) {
  const auto probed = parent::run("/usr/bin/ffprobe",
                                  {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts", "-of", "csv=p=0", file.string()},
                                  "", std::chrono::seconds(120));
  std::vector<long> times;
  std::istringstream lines(probed.standardOutput);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stol(line));
  return times;
}

// Checks the file a recording finished: its index first, fragments, the
// fragments' index last; every frame decodes; times strictly increase.
void expectFinishedAndPlayable(const fs::path& file) {
  SCOPED_TRACE(file.string());
  const auto all = boxes(readFile(file));
  ASSERT_GE(all.size(), 5u) << testing::PrintToString(types(all));
  EXPECT_EQ(all[0].type, "ftyp");
  EXPECT_EQ(all[1].type, "moov");
  EXPECT_EQ(all[2].type, "moof");
  EXPECT_EQ(all.back().type, "mfra") << testing::PrintToString(types(all));
  for (const auto& box : all) EXPECT_TRUE(box.whole) << box.type << " at " << box.offset;
  EXPECT_EQ(ffmpegErrors(file), "");
  const auto times = packetTimes(file);
  ASSERT_FALSE(times.empty());
  for (std::size_t i = 1; i < times.size(); ++i)
    ASSERT_LT(times[i - 1], times[i]) << "packet " << i;
}

// The number after `label` on the summary line that starts with it.
std::string summaryLine(const std::string& output, const std::string& label) {
  const auto at = output.find("\n" + label);
  if (at == std::string::npos) return "";
  const auto end = output.find('\n', at + 1);
  return output.substr(at + 1, end - at - 1);
}

std::map<std::string, std::string> scenario(const std::string& words) {
  return {{"IPHONE_SCREEN_SIM_SCENARIO", words}};
}

// Waits until the file being recorded holds `count` whole fragments, or the
// guard passes (then the test fails on what it finds).
void waitForFragments(const fs::path& file, long count) {
  const auto giveUp = std::chrono::steady_clock::now() + guard;
  while (wholeFragments(readFile(file)) < count && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits until the process `pid` catches `signal` (it has set its handler),
// or the guard passes.
void waitUntilCaught(pid_t pid, int signal) {
  const auto giveUp = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1))
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Recorder, RecordsAFragmentedMp4ThatFfmpegDecodesWithoutAWord) {
  const testing_support::TemporaryDirectory temporary("record");
  const auto& directory = temporary.path();
  const std::string mp4 = (directory / "screen.mp4").string(),
                    png = (directory / "screen.png").string();

  // The encoder's effort fixed: on a loaded test machine it would start a
  // session of the same size, and with it a second file.
  const auto recorded =
      parent::run(IPHONE_SCREEN_RECORD, {"--seconds", "2", "--mp4", mp4, "--png", png}, "", guard,
                  scenario("effort=fixed"));
  EXPECT_EQ(recorded.status, 0) << recorded.standardOutput << recorded.standardError;
  EXPECT_NE(recorded.standardOutput.find("screenshot {\"png\":\"" + png + "\",\"ok\":true}"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(png));
  EXPECT_EQ(summaryLine(recorded.standardOutput, "ending"), "ending     clean, exit status 0");
  expectFinishedAndPlayable(mp4);
  EXPECT_FALSE(fs::exists(directory / "screen-2.mp4"));
  // Timed by arrival, its last frame lasting until the stop: the file lasts
  // the time asked for, and longer only by the ticks that samples read
  // together were set apart (at most one each).
  const auto probed = parent::run(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp4}, "", guard);
  const double lasts = std::stod(probed.standardOutput);
  EXPECT_GE(lasts, 2.0);
  EXPECT_LE(lasts, 2.0 + static_cast<double>(packetTimes(mp4).size()) / 60);
}

TEST(Recorder, EachSessionAfterTheFirstGoesBesideItNamedFromThePathsLastName) {
  // The phone turns after 20 frames: two encoder sessions, two files.
  struct Case {
    const char* asked;
    const char* second;
  };
  const Case cases[] = {{"out.d/screen", "out.d/screen-2"},
                        {"out.d/screen.mp4", "out.d/screen-2.mp4"}};
  for (const auto& c : cases) {
    const testing_support::TemporaryDirectory temporary("record-sessions");
    const auto& directory = temporary.path();
    fs::create_directories(directory / "out.d");
    const auto recorded = parent::run(IPHONE_SCREEN_RECORD,
                                      {"--seconds", "2", "--mp4", (directory / c.asked).string()},
                                      "", guard, scenario("sizes=320x240,240x320@20"));
    EXPECT_EQ(recorded.status, 0) << recorded.standardOutput << recorded.standardError;
    expectFinishedAndPlayable(directory / c.asked);
    expectFinishedAndPlayable(directory / c.second);
    EXPECT_FALSE(fs::exists(directory / "out-2.d")) << c.asked;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(directory / "out.d"))
      made.push_back(entry.path().filename().string());
    EXPECT_EQ(made.size(), 2u) << testing::PrintToString(made);
  }
}

TEST(Recorder, TheUnplugReportEndsTheRecordingWithAFinishedFileAndSaysSo) {
  const testing_support::TemporaryDirectory temporary("record-unplug");
  const auto mp4 = temporary.path() / "screen.mp4";
  const auto recorded =
      parent::run(IPHONE_SCREEN_RECORD, {"--seconds", "600", "--mp4", mp4.string()}, "", guard,
                  scenario("sizes=320x240 unplugAfter=90"));
  EXPECT_EQ(recorded.status, 1) << recorded.standardOutput;
  EXPECT_EQ(summaryLine(recorded.standardOutput, "ending"),
            "ending     unplugged (no-iphone: The iPhone was unplugged.), exit status 2");
  expectFinishedAndPlayable(mp4);
  // Every frame the program sent before the unplug is in the file.
  const std::string recordedLine = summaryLine(recorded.standardOutput, "recorded");
  ASSERT_EQ(recordedLine.rfind("recorded   ", 0), 0u) << recorded.standardOutput;
  const long frames = std::stol(recordedLine.substr(11));
  EXPECT_GT(frames, 0);
  EXPECT_EQ(summaryLine(recorded.standardOutput, "video"),
            "video      " + mp4.string() + " (320x240, " + std::to_string(frames) + " frames)");
  EXPECT_EQ(packetTimes(mp4).size(), static_cast<std::size_t>(frames));
}

TEST(Recorder, ARecordingThatNeverGotAFrameLeavesNoFile) {
  struct Case {
    const char* what;
    std::string scenario;
    const char* ending;
  };
  const Case cases[] = {
      {"no phone", "devices=", "ending     not-offered"},
      {"the encoder never started", "refuseEncoder=1", "ending     encoder-failed"},
  };
  for (const auto& c : cases) {
    const testing_support::TemporaryDirectory temporary("record-none");
    const auto mp4 = temporary.path() / "screen.mp4";
    const auto recorded =
        parent::run(IPHONE_SCREEN_RECORD, {"--mp4", mp4.string()}, "", guard, scenario(c.scenario));
    EXPECT_EQ(recorded.status, 1) << c.what;
    EXPECT_EQ(summaryLine(recorded.standardOutput, "ending").rfind(c.ending, 0), 0u)
        << c.what << ": " << recorded.standardOutput;
    EXPECT_NE(recorded.standardOutput.find("video      none"), std::string::npos) << c.what;
    EXPECT_TRUE(fs::is_empty(temporary.path())) << c.what;
  }
}

TEST(Recorder, AStopSignalFinishesTheFileAndBeforeTheFirstFrameLeavesNone) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const testing_support::TemporaryDirectory temporary("record-signal");
    const auto mp4 = temporary.path() / "screen.mp4";
    parent::ChildProcess recorder(IPHONE_SCREEN_RECORD, {"--seconds", "600", "--mp4", mp4.string()},
                                  scenario("sizes=320x240"));
    waitForFragments(mp4, 1);
    recorder.kill(signal);
    const auto finished = recorder.wait(guard);
    EXPECT_EQ(finished.status, 128 + signal) << finished.standardOutput << finished.standardError;
    EXPECT_EQ(summaryLine(finished.standardOutput, "ending"), "ending     clean, exit status 0");
    expectFinishedAndPlayable(mp4);
  }
  const testing_support::TemporaryDirectory temporary("record-signal-early");
  const auto mp4 = temporary.path() / "screen.mp4";
  parent::ChildProcess recorder(IPHONE_SCREEN_RECORD, {"--mp4", mp4.string()},
                                scenario("startDelay=600"));
  waitUntilCaught(recorder.pid(), SIGTERM);
  recorder.kill(SIGTERM);
  const auto finished = recorder.wait(guard);
  EXPECT_EQ(finished.status, 1) << "no frame: " << finished.standardOutput;
  EXPECT_FALSE(fs::exists(mp4));
}

TEST(Recorder, KilledMidRecordingItLeavesAFileThatPlaysToItsLastWholeFragment) {
  const testing_support::TemporaryDirectory temporary("record-kill");
  const auto mp4 = temporary.path() / "screen.mp4";
  parent::ChildProcess recorder(IPHONE_SCREEN_RECORD, {"--seconds", "600", "--mp4", mp4.string()});
  // About two seconds in: two whole fragments, a third on its way.
  waitForFragments(mp4, 2);
  recorder.kill(SIGKILL);
  const auto finished = recorder.wait(guard);
  ASSERT_EQ(finished.signal, SIGKILL);

  const std::string bytes = readFile(mp4);
  const auto all = boxes(bytes);
  SCOPED_TRACE(testing::PrintToString(types(all)));
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].type, "ftyp");
  EXPECT_EQ(all[1].type, "moov");
  // Only the last box may be cut: the kill can come while a fragment is written.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_TRUE(all[i].whole) << all[i].type;
  // Up to its last whole box, the file decodes without a word.
  std::uint64_t whole = 0;
  for (const auto& box : all)
    if (box.whole) whole = box.offset + box.size;
  const auto kept = temporary.path() / "whole.mp4";
  std::ofstream(kept, std::ios::binary) << bytes.substr(0, whole);
  EXPECT_EQ(ffmpegErrors(kept), "");
  EXPECT_GE(packetTimes(kept).size(), 2u);
}

// Runs `script` with sh in a mount namespace of its own, as root there
// (unshare maps this user to it); false when the system allows no such
// namespace here.
bool mountNamespaceAllowed() {
  const testing_support::TemporaryDirectory temporary("record-unshare");
  const auto probe =
      parent::run("/usr/bin/unshare",
                  {"--map-root-user", "--mount", "sh", "-c",
                   "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", temporary.path().string()},
                  "", seconds(30));
  return probe.status == 0;
}

TEST(Recorder, AFullDiskEndsTheRecordingAloudAndTheFramesBeforeItPlay) {
  if (!fs::exists("/usr/bin/unshare") || !mountNamespaceAllowed())
    GTEST_SKIP() << "no mount namespace here (unshare --map-root-user --mount), so no small "
                    "file system of the test's own to fill";
  struct Disk {
    const char* size;
    bool keepsFrames;
  };
  // 2 MiB: filled in a few seconds by the full-size phone, after some whole
  // fragments. 8 KiB: room for the file's index and not for its first
  // fragment, so the file would hold no frame.
  for (const Disk disk : {Disk{"2m", true}, Disk{"8k", false}}) {
    SCOPED_TRACE(disk.size);
    const testing_support::TemporaryDirectory temporary("record-full");
    const auto mounted = temporary.path() / "disk";
    fs::create_directories(mounted);
    // What the file system holds is copied out before the namespace, and it,
    // go away.
    const char* script =
        "mount -t tmpfs -o size=\"$4\" tmpfs \"$1\" || exit 100\n"
        "\"$2\" --seconds 600 --mp4 \"$1/screen.mp4\"\n"
        "status=$?\n"
        "cp \"$1\"/* \"$3/\" 2>/dev/null\n"
        "exit $status\n";
    // The encoder's effort fixed: on a loaded test machine it would start a
    // session of the same size, and the disk would fill in a second file.
    const auto recorded =
        parent::run("/usr/bin/unshare",
                    {"--map-root-user", "--mount", "sh", "-c", script, "sh", mounted.string(),
                     IPHONE_SCREEN_RECORD, temporary.path().string(), disk.size},
                    "", guard, scenario("effort=fixed"));
    ASSERT_NE(recorded.status, 100) << recorded.standardError;
    EXPECT_EQ(recorded.status, 1) << recorded.standardOutput << recorded.standardError;
    EXPECT_NE(recorded.standardError.find("screen.mp4: No space left on device"), std::string::npos)
        << recorded.standardError;
    const auto mp4 = temporary.path() / "screen.mp4";
    if (!disk.keepsFrames) {
      // A recording that never got a frame into its file leaves no file.
      EXPECT_FALSE(fs::exists(mp4));
      EXPECT_NE(recorded.standardOutput.find("video      none"), std::string::npos)
          << recorded.standardOutput;
      continue;
    }
    ASSERT_TRUE(fs::exists(mp4));
    const auto all = boxes(readFile(mp4));
    SCOPED_TRACE(testing::PrintToString(types(all)));
    // Cut after its last whole fragment: no part of one is left to read as damage.
    for (const auto& box : all) EXPECT_TRUE(box.whole) << box.type;
    EXPECT_GE(wholeFragments(readFile(mp4)), 1);
    EXPECT_EQ(ffmpegErrors(mp4), "");
    // It says how many frames the file keeps, and it keeps them.
    const std::string keeps = "the file keeps its first ";
    const auto said = recorded.standardError.find(keeps);
    ASSERT_NE(said, std::string::npos) << recorded.standardError;
    const long frames = std::stol(recorded.standardError.substr(said + keeps.size()));
    EXPECT_GT(frames, 0);
    EXPECT_EQ(packetTimes(mp4).size(), static_cast<std::size_t>(frames));
  }
}

TEST(Recorder, ADiskFullAtTheFirstWriteIsSaidAndRemovesNothingItDidNotMake) {
  // A link to /dev/full: the header's write fails with ENOSPC. The link is
  // the user's, and the device is nobody's to remove.
  const testing_support::TemporaryDirectory temporary("record-dev-full");
  const auto link = temporary.path() / "screen.mp4";
  fs::create_symlink("/dev/full", link);
  const auto recorded = parent::run(IPHONE_SCREEN_RECORD, {"--mp4", link.string()}, "", guard,
                                    scenario("sizes=320x240"));
  EXPECT_EQ(recorded.status, 1);
  EXPECT_NE(recorded.standardError.find("No space left on device"), std::string::npos)
      << recorded.standardError;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(Recorder, ABrokenOrLyingProgramEndsTheRecordingWithWhatCameBeforeIt) {
  // Children of the conformance corpus in place of the program.
  struct Case {
    const char* child;
    std::vector<std::string> files;
    const char* ending;
  };
  const Case cases[] = {
      {"rotation-then-unplug", {"screen-2.mp4", "screen.mp4"}, "ending     unplugged"},
      {"length-zero", {"screen.mp4"}, "ending     ended"},
      {"garbage-configuration", {}, "ending     unplugged"},
      {"stdout-closed-while-running", {"screen.mp4"}, "ending     ended"},
  };
  for (const auto& c : cases) {
    const testing_support::TemporaryDirectory temporary("record-corpus");
    const auto mp4 = temporary.path() / "screen.mp4";
    const auto recorded =
        parent::run(IPHONE_SCREEN_RECORD,
                    {"--seconds", "600", "--mp4", mp4.string(), "--program",
                     std::string(CONFORMANCE_CORPUS) + "/child.py", "--", c.child},
                    "", guard);
    EXPECT_EQ(recorded.status, 1) << c.child;
    EXPECT_EQ(summaryLine(recorded.standardOutput, "ending").rfind(c.ending, 0), 0u)
        << c.child << ": " << recorded.standardOutput;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(temporary.path()))
      made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.files) << c.child;
    for (const auto& file : made) expectFinishedAndPlayable(temporary.path() / file);
  }
}

// A FIFO that this process opens and never reads, filled: a file that takes
// no write at all, as a stalled network share or a dying disk does.
class StalledFile {
 public:
  explicit StalledFile(const fs::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    // Big writes, then single bytes: full to the last byte.
    const std::string bytes(4096, '\0');
    while (::write(writer, bytes.data(), bytes.size()) > 0) {
    }
    while (::write(writer, bytes.data(), 1) > 0) {
    }
    ::close(writer);
  }
  ~StalledFile() { ::close(reader_); }
  StalledFile(const StalledFile&) = delete;
  StalledFile& operator=(const StalledFile&) = delete;

 private:
  int reader_ = -1;
};

// Reads `recorder`'s standard output until it holds `text`, or the guard
// passes (then the test fails on what it finds).
void waitForOutput(parent::ChildProcess& recorder, const std::string& text) {
  const auto giveUp = std::chrono::steady_clock::now() + guard;
  for (const std::string* output = &recorder.readOutput(0, std::chrono::milliseconds(0));
       output->find(text) == std::string::npos && std::chrono::steady_clock::now() < giveUp;)
    output = &recorder.readOutput(output->size() + 1, std::chrono::milliseconds(100));
}

TEST(Recorder, AStalledDiskCostsFramesNeverTheReadingOfTheProgramAndTheRecordingStillEnds) {
  // A stand-in program's first key frame costs the backlog its whole bound,
  // and the file takes not even its header: that frame is held in the
  // backlog for good, and each sample after it finds no room. Those are two
  // seconds of deltas, more than a pipe holds: had the recorder stopped
  // reading, the program would be held in a write.
  const int deltas = 120;
  const auto keyBytes =
      parent::protocol::recordingBacklogBytes - recorder::RecordingBacklog::cost("");
  const std::string samples = std::to_string(1 + deltas);
  struct Case {
    const char* ending;
    const char* seconds;
    int signal;  // sent once the recorder has read every sample
  };
  const Case cases[] = {{"its time", "5", 0}, {"SIGTERM", "600", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    const testing_support::TemporaryDirectory temporary("record-stalled");
    const auto mp4 = temporary.path() / "screen.mp4", report = temporary.path() / "sent";
    const StalledFile stalled(mp4);
    parent::ChildProcess recorder(
        IPHONE_SCREEN_RECORD,
        {"--seconds", c.seconds, "--mp4", mp4.string(), "--program", RECORDER_STAND_IN, "--",
         "big-first", std::to_string(keyBytes), std::to_string(deltas), report.string()});
    if (c.signal != 0) {
      waitForOutput(recorder, "   " + samples + " frames");
      recorder.kill(c.signal);
    }
    const auto finished = recorder.wait(guard);
    const std::string& summary = finished.standardOutput;
    ASSERT_FALSE(finished.timedOut) << summary << finished.standardError;
    // Unfinished: its writes never ended.
    EXPECT_EQ(finished.status, 1) << summary << finished.standardError;
    EXPECT_EQ(summaryLine(summary, "video"), "video      " + mp4.string() + " (64x48, 0 frames)");
    EXPECT_EQ(
        summaryLine(summary, "unfinished").rfind("unfinished the disk took no more writes", 0), 0u)
        << summary;
    // The recorder read every sample, dropped and counted all it had no
    // room for, asked for one key frame, ended the program by closing its
    // input, and saw it end cleanly.
    EXPECT_EQ(summaryLine(summary, "recorded").rfind("recorded   " + samples + " frames", 0), 0u)
        << summary;
    EXPECT_EQ(summaryLine(summary, "dropped"),
              "dropped    " + std::to_string(deltas) +
                  " frames: the disk did not take them as fast as they came");
    EXPECT_EQ(readFile(report), "sent " + samples + " samples, read 1 keyframe lines");
    EXPECT_EQ(summaryLine(summary, "ending"), "ending     clean, exit status 0");
    if (c.signal != 0) {
      EXPECT_EQ(summaryLine(summary, "stopped"),
                "stopped    by " + std::string(strsignal(c.signal)));
    }
  }
}

TEST(Recorder, AProgramThatNeverReadsItsInputHoldsNoCommandAndNoRecording) {
  // The screenshot's line is longer than a pipe holds; the program never
  // reads it, nor the end of its input, and is killed when it does not end.
  const testing_support::TemporaryDirectory temporary("record-deaf");
  const auto mp4 = temporary.path() / "screen.mp4";
  const std::string png = (temporary.path() / std::string(100000, 'p')).string();
  const auto recorded = parent::run(IPHONE_SCREEN_RECORD,
                                    {"--seconds", "1", "--mp4", mp4.string(), "--png", png,
                                     "--program", RECORDER_STAND_IN, "--", "deaf"},
                                    "", guard);
  ASSERT_FALSE(recorded.timedOut);
  EXPECT_EQ(recorded.status, 0) << recorded.standardError;
  EXPECT_EQ(summaryLine(recorded.standardOutput, "ending"),
            "ending     clean, killed by signal 9, killed: it did not end when asked");
  EXPECT_NE(recorded.standardOutput.find("never answered (the program ended first)"),
            std::string::npos);
  expectFinishedAndPlayable(mp4);
}

TEST(Recorder, HelpAndVersionGoToStandardOutputAndAWrongArgumentIsAUsageError) {
  const auto help = parent::run(IPHONE_SCREEN_RECORD, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.standardError, "");
  EXPECT_EQ(help.standardOutput.rfind("usage: iphone-screen-record ", 0), 0u);
  for (const char* option : {"--seconds S", "--mp4 PATH", "--png PATH", "--program PATH", "-- ",
                             "--help", "--version", "Exit status"})
    EXPECT_NE(help.standardOutput.find(option), std::string::npos) << option;

  const auto version = parent::run(IPHONE_SCREEN_RECORD, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.standardOutput,
            "iphone-screen-record " + std::string(parent::protocol::version) + "\n");

  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"--frobnicate"}, {"--seconds", "soon"}, {"--mp4"}}) {
    const auto refused = parent::run(IPHONE_SCREEN_RECORD, wrong);
    EXPECT_EQ(refused.status, 64) << wrong.front();
    EXPECT_EQ(refused.standardOutput, "") << wrong.front();
    EXPECT_NE(refused.standardError.find("usage: iphone-screen-record"), std::string::npos);
  }
}

}  // namespace
