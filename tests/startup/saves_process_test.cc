// Screenshots as files on disk, seen from outside the program: what lands in
// the target's folder when a path is odd, and when the program ends while
// saves are under way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "parent/message_splitter.h"
#include "support/json.h"
#include "support/program.h"
#include "support/temporary_directory.h"

namespace {

using namespace testing_support;
using iphone_screen::MessageType;
using parent::code;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A PNG written to its end: the signature first, the IEND chunk last.
bool wholePng(const std::string& bytes) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  const std::string end = std::string("IEND\xae\x42\x60\x82", 8);
  return bytes.starts_with(signature) && bytes.ends_with(end);
}

std::vector<std::pair<std::string, bool>> answers(const std::vector<Message>& messages) {
  std::vector<std::pair<std::string, bool>> all;
  for (const auto& message : messages) {
    if (message.type != code(MessageType::png)) continue;
    const auto object = parseJsonObject(message.payload);
    if (!object) continue;
    all.emplace_back(std::get<std::string>(object->at("png")), std::get<bool>(object->at("ok")));
  }
  return all;
}

class Saves : public testing::Test {
 protected:
  TemporaryDirectory temporary{"saves"};
  const fs::path directory = temporary.path();
};

TEST_F(Saves, APathWithANulByteIsAnsweredFalseAndNothingIsWritten) {
  std::ofstream(directory / "victim") << "keep";
  const std::string cut = (directory / "victim").string();
  const std::string withNul = cut + std::string(1, '\0') + ".png";
  const std::string fine = (directory / "fine.png").string();
  const auto run = runProgram({.scenario = "sizes=64x64",
                               .input = "png " + withNul + "\npng " + fine + "\n",
                               .closeInputAfterSamples = 10});
  EXPECT_EQ(run.finished.status, 0);
  EXPECT_EQ(answers(run.stream.messages),
            (std::vector<std::pair<std::string, bool>>{{withNul, false}, {fine, true}}));
  EXPECT_TRUE(readFile(directory / "victim") == "keep")
      << "the file at the path cut at the NUL byte was replaced";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"victim", "fine.png"}));
}

// Every way the program can end while it writes many screenshots into one
// folder, half of them over files that are there already. Afterwards the
// folder holds the files it held and finished PNGs, and nothing else.
TEST_F(Saves, EndingDuringSavesLeavesNothingButFinishedFiles) {
  enum class Ending { endOfInput, terminate, interrupt, unplug };
  struct Case {
    const char* what;
    Ending ending;
    std::string scenario;
  };
  const Case cases[] = {
      {"end of input", Ending::endOfInput, "startDelay=0.5"},
      {"SIGTERM", Ending::terminate, "startDelay=0.5"},
      {"SIGINT", Ending::interrupt, "startDelay=0.5"},
      // Unplugged about a third of a second after the first frame, most
      // often while the requests that waited for it are being saved; the
      // test cannot time it, and nothing may be left whenever it comes.
      {"unplug", Ending::unplug, "startDelay=0.5 unplugAfter=20"},
  };
  for (const auto& c : cases) {
    const fs::path folder = directory / c.what;
    fs::create_directory(folder);
    std::string input;
    std::set<std::string> requested;
    // Enough that the saves of one shared encoding still take a while.
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "shot-" + std::to_string(i) + ".png";
      requested.insert(name);
      if (i % 2 == 0) {
        std::ofstream(folder / name) << "old";
        ::chmod((folder / name).c_str(), 0600);
      }
      input += "png " + (folder / name).string() + "\n";
    }

    // The first frame comes late, so every request is waiting for it and
    // the saves then run one after another. The parent's pipe holds a page:
    // answers go out only as fast as the test reads them, so the program is
    // never more than a few dozen saves ahead of the test, at any pace.
    parent::ChildProcess child(IPHONE_SCREEN_SIM, {}, {{"IPHONE_SCREEN_SIM_SCENARIO", c.scenario}},
                               {.outputPipeBytes = 4096});
    child.writeInput(input);
    // The end comes a little after the first answer, while later saves are
    // under way; the output is read meanwhile, split as it comes.
    std::string stream;
    parent::MessageSplitter splitter;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> firstAnswer;
    while ((!firstAnswer ||
            std::chrono::steady_clock::now() < *firstAnswer + std::chrono::milliseconds(10)) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      auto bytes = child.takeOutput(std::chrono::milliseconds(10));
      if (!bytes) break;
      stream += *bytes;
      splitter.add(*bytes);
      while (auto message = splitter.next())
        if (!firstAnswer && message->type == code(MessageType::png))
          firstAnswer = std::chrono::steady_clock::now();
    }
    if (c.ending != Ending::unplug) {
      ASSERT_TRUE(firstAnswer.has_value()) << c.what;
    }
    if (c.ending == Ending::endOfInput) child.closeInput();
    if (c.ending == Ending::terminate) ::kill(child.pid(), SIGTERM);
    if (c.ending == Ending::interrupt) ::kill(child.pid(), SIGINT);
    const auto finished = child.wait(std::chrono::seconds(60));
    stream += finished.standardOutput;
    EXPECT_FALSE(finished.timedOut) << c.what;
    switch (c.ending) {
      case Ending::endOfInput:
        EXPECT_EQ(finished.status, 0) << c.what;
        break;
      case Ending::terminate:
        EXPECT_EQ(finished.signal, SIGTERM) << c.what;
        break;
      case Ending::interrupt:
        EXPECT_EQ(finished.signal, SIGINT) << c.what;
        break;
      case Ending::unplug:
        EXPECT_EQ(finished.status, 2) << c.what;
        break;
    }
    const auto answered = answers(parseMessages(stream).messages);
    // The unplug comes at the phone's own moment, which the test does not
    // choose; what the folder holds is checked either way.
    if (c.ending != Ending::unplug) {
      EXPECT_LT(answered.size(), requested.size())
          << c.what << ": the program ended before all were saved";
    }

    // What each answer says is what the folder holds: a true answer's file
    // is a whole PNG (a later request for it can only replace it whole); a
    // false one (a save refused once the end had begun) left the file as it
    // was. Nothing else is in the folder.
    std::set<std::string> saved;
    for (const auto& [path, ok] : answered)
      if (ok) saved.insert(fs::path(path).filename().string());
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(requested.contains(name)) << c.what << ": " << name << " was left in the folder";
      if (!requested.contains(name)) continue;
      const std::string bytes = readFile(entry.path());
      if (saved.contains(name)) {
        EXPECT_TRUE(wholePng(bytes)) << c.what << ": " << name << " was answered true but holds "
                                     << bytes.size() << " bytes, not a whole PNG";
      } else if (bytes != "old") {
        EXPECT_TRUE(wholePng(bytes))
            << c.what << ": " << name << " holds " << bytes.size() << " bytes, not a whole PNG";
      }
    }
  }
}

}  // namespace
