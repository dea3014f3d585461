// ScreenReader's endings that the corpus's child cannot play: a program
// that cannot start, and one whose own child keeps its pipes open; and its
// commands to a program that never reads them.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "parent/protocol.h"
#include "parent/screen_reader.h"
#include "support/temporary_directory.h"

namespace {

using std::chrono::seconds;

// Reads the screen to its end, failing the test if it never ends.
void readToTheEnd(parent::ScreenReader& screen) {
  const auto giveUp = std::chrono::steady_clock::now() + seconds(60);
  while (!screen.ended()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the screen never ended";
    screen.next(seconds(1));
  }
}

TEST(ScreenReader, AProgramThatCannotStartEndsAtOnceWithItsReason) {
  parent::ScreenReader screen("./no such program", {});
  EXPECT_TRUE(screen.ended());
  EXPECT_FALSE(screen.next(seconds(0)));
  EXPECT_FALSE(screen.askScreenshot("a.png"));
  screen.close();
  ASSERT_TRUE(screen.ending());
  EXPECT_EQ(screen.ending()->reason, "not-started");
}

TEST(ScreenReader, AnExitEndsTheScreenThoughAProcessItStartedHoldsItsPipes) {
  // The program exits at once; the sleep it started keeps both pipes open
  // (until the test ends it: its number is left in a file).
  const testing_support::TemporaryDirectory temporary("reader-held-pipes");
  const auto pidFile = temporary.path() / "sleep.pid";
  parent::ScreenReader screen(
      "/bin/sh", {"-c", "sleep 600 </dev/null & echo $! >\"$0\"; exit 0", pidFile.string()});
  readToTheEnd(screen);
  pid_t sleeping = 0;
  std::ifstream(pidFile) >> sleeping;
  if (sleeping > 0) ::kill(sleeping, SIGKILL);
  ASSERT_TRUE(screen.ending());
  EXPECT_EQ(screen.ending()->reason, "ended") << "status 0 with the input open";
  EXPECT_EQ(screen.ending()->exit.status, 0);
  EXPECT_FALSE(screen.ending()->report);
}

TEST(ScreenReader, AProgramThatIgnoresTheEndOfItsInputIsKilledAndTheEndIsClean) {
  parent::ScreenReader screen("/bin/sh", {"-c", "trap '' TERM; exec sleep 600 </dev/null"});
  screen.close(std::chrono::milliseconds(200));
  readToTheEnd(screen);
  ASSERT_TRUE(screen.ending());
  EXPECT_EQ(screen.ending()->exit.killed, parent::Kill::closeTimeout);
  EXPECT_EQ(screen.ending()->exit.signal, SIGKILL);
  EXPECT_FALSE(screen.ending()->reason) << *screen.ending()->reason;
}

TEST(ScreenReader, CommandsAProgramNeverReadsWaitBoundedAndNeverHoldTheCaller) {
  // The program reads nothing of its input: past what its pipe holds, the
  // lines wait in the reader, up to the bound, and are refused after it. Had
  // any call waited for the pipe, the test would hang here.
  parent::ScreenReader screen("/bin/sleep", {"600"});
  const std::size_t lineBytes = parent::protocol::keyFrameCommand.size();
  std::size_t sent = 0;
  while (screen.askKeyFrame()) ++sent;
  // The bound's worth, and no more than the bound and what a pipe holds
  // (64 KiB by default, 1 MiB at most unless the system allows more).
  EXPECT_GE(sent * lineBytes, parent::protocol::unwrittenCommandBytes);
  EXPECT_LE(sent * lineBytes, parent::protocol::unwrittenCommandBytes + (1u << 20));
  // Nor does a screenshot's longer line fit.
  EXPECT_FALSE(screen.askScreenshot(std::string(1000, 'p')));
  EXPECT_FALSE(screen.askKeyFrame());
  screen.close(std::chrono::milliseconds(0));
  readToTheEnd(screen);
  ASSERT_TRUE(screen.ending());
  EXPECT_EQ(screen.ending()->exit.killed, parent::Kill::closeTimeout);
}

}  // namespace
