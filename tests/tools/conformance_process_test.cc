// Every parent reads the same child the same way: each case of the
// conformance corpus (protocol/conformance/cases.json, read when the tests
// run), its child started as a parent starts the program, read through the
// reference parent's ScreenReader and compared with what every parent must
// give.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parent/json.h"
#include "parent/protocol.h"
#include "parent/screen_reader.h"

namespace {

using parent::JsonArray;
using parent::JsonMembers;
using parent::JsonValue;
using parent::ScreenshotOutcome;

const std::filesystem::path corpus = CONFORMANCE_CORPUS;

// Parsed once, at the first call. The list is copied out because the document it belongs to dies
// with the lambda, while callers keep pointers into the static for the whole run. A file that
// can't be opened gives empty text, which is no JSON, and so ends in the throw below.
const JsonValue& cases() {
  static const JsonValue all = [] {
    std::ifstream file(corpus / "cases.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto document = parent::parseJson(text.str());
    if (!document || document->member("cases") == nullptr)
      throw std::runtime_error("no cases in " + (corpus / "cases.json").string());
    return *document->member("cases");
  }();
  return all;
}

// These names are the test parameters, and each is later used both to look its case up and as the
// child's argument.
std::vector<std::string> caseNames() { return cases().as<JsonMembers>()->names; }

// A value of the corpus as the outcome below writes it, so that a mismatch
// reads as one.
std::string written(const JsonValue* value) {
  // A member left out and one that is null read the same, and the test writes a missing reason,
  // report or codec as "null" too.
  if (value == nullptr || value->as<std::nullptr_t>()) return "null";
  if (const auto* text = value->as<std::string>()) return *text;
  if (const auto* flag = value->as<bool>()) return *flag ? "true" : "false";
  // Through long long, so that 320 is written "320" and not "320.000000".
  if (const auto* number = value->as<double>())
    return std::to_string(static_cast<long long>(*number));
  // Anything else must be an array. Its items are joined by spaces, so [320, 240, null] becomes
  // "320 240 null", the form in which the test writes a session.
  std::string all;
  for (const auto& item : *value->as<JsonArray>()) {
    if (!all.empty()) all += ' ';
    all += written(&item);
  }
  return all;
}

// A list the case leaves out counts as empty, so nothing is expected of it.
std::vector<std::string> writtenItems(const JsonValue* list) {
  std::vector<std::string> items;
  if (list != nullptr)
    for (const auto& item : *list->as<JsonArray>()) items.push_back(written(&item));
  return items;
}

// A code outside the protocol's table still gets a text, such as "unknown 9", so it shows up in
// the comparison.
std::string nameOf(std::uint8_t code) {
  for (const auto& type : parent::protocol::messageTypes)
    if (type.code == code) return std::string(type.name);
  return "unknown " + std::to_string(code);
}

// The first two match how a JSON true or false is written above; the others are compared with
// strings in the corpus.
std::string written(ScreenshotOutcome outcome) {
  switch (outcome) {
    case ScreenshotOutcome::saved:
      return "true";
    case ScreenshotOutcome::notSaved:
      return "false";
    case ScreenshotOutcome::passedOver:
      return "passed-over";
    case ScreenshotOutcome::ended:
      return "ended";
    case ScreenshotOutcome::waiting:
      break;
  }
  return "still waiting";
}

class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, GivesTheOutcomeEveryParentGives) {
  const JsonValue& one = *cases().member(GetParam());
  SCOPED_TRACE(written(one.member("about")));
  const JsonValue* parentDoes = one.member("parent");
  const JsonValue* expect = one.member("expect");
  ASSERT_NE(expect, nullptr);

  parent::ScreenReader screen((corpus / "child.py").string(), {GetParam()});
  std::vector<std::size_t> requests;
  // Asked before any message is read. The request numbers keep the corpus's order, in which the
  // outcomes are compared at the end.
  for (const auto& path : writtenItems(parentDoes->member("screenshots"))) {
    const auto request = screen.askScreenshot(path);
    ASSERT_TRUE(request) << path;
    requests.push_back(*request);
  }
  const double* closeAfter = parentDoes->memberAs<double>("closeInputAfterMessages");
  // Zero has to be handled here: the loop compares the count only after adding a message, so it
  // never sees less than 1.
  if (closeAfter != nullptr && *closeAfter == 0) screen.close();

  std::vector<std::string> messages;
  // Only a guard against a hang: every case ends within seconds.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // An empty arrival only means going round again, which looks at the end and the time limit anew.
  // Reading goes on after close(), so messages that arrive later are compared too.
  while (!screen.ended()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the screen never ended";
    const auto arrival = screen.next(std::chrono::seconds(1));
    if (!arrival) continue;
    messages.push_back(nameOf(arrival->message.type));
    if (closeAfter != nullptr && messages.size() == static_cast<std::size_t>(*closeAfter))
      screen.close();
  }

  EXPECT_EQ(messages, writtenItems(expect->member("messages")));
  std::vector<std::string> sessions;
  for (const auto& session : screen.sessions())
    sessions.push_back(std::to_string(session.width) + " " + std::to_string(session.height) + " " +
                       session.codec.value_or("null"));
  EXPECT_EQ(sessions, writtenItems(expect->member("sessions")));
  std::vector<std::string> screenshots;
  for (const auto request : requests) screenshots.push_back(written(screen.screenshot(request)));
  EXPECT_EQ(screenshots, writtenItems(expect->member("screenshots")));

  // The loop is left only once the screen has ended, or by a failed assertion that returns, so the
  // ending is there to read.
  const auto& ending = *screen.ending();
  EXPECT_EQ(ending.reason.value_or("null"), written(expect->member("reason")));
  EXPECT_EQ(ending.report ? ending.report->kind : "null", written(expect->member("kind")));
  EXPECT_EQ(ending.report ? ending.report->detail : "null", written(expect->member("detail")));
}

// A case's name as a test's: letters and digits only.
std::string testName(const testing::TestParamInfo<std::string>& param) {
  // For example "length-zero" becomes "length_zero". Names that differ only in such characters
  // would collide, and googletest needs them unique.
  std::string name = param.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Conformance, testing::ValuesIn(caseNames()), testName);

}  // namespace
