// The parent's message splitter: whole messages as bytes come, and a broken
// stream seen at the length field that breaks it.

#include "parent/message_splitter.h"

#include <gtest/gtest.h>

#include "parent/protocol.h"

namespace {

using parent::MessageSplitter;

// Big-endian, by shifts of 24, 16, 8 and 0 bits: 3 becomes 00 00 00 03.
std::string lengthField(std::uint64_t length) {
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i)
    field[static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
  return field;
}

TEST(MessageSplitter, GivesEachMessageOnceItIsWholeHoweverTheBytesCome) {
  // A length counts the type byte, so 3 covers the type and "ab", and 1 a type alone. "\x10" and
  // "ab" are separate literals because a hex escape would take in the letters after it.
  const std::string stream = lengthField(3) + "\x10" + "ab" + lengthField(1) + "\x02";
  // From single bytes up to all 12 at once, so cuts also fall inside length fields.
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    MessageSplitter splitter;
    std::vector<parent::Message> messages;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      splitter.add(std::string_view(stream).substr(at, piece));
      while (auto message = splitter.next()) messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 2u) << piece;
    EXPECT_EQ(messages[0].type, 0x10);
    EXPECT_EQ(messages[0].payload, "ab");
    EXPECT_EQ(messages[1].type, 0x02);
    EXPECT_EQ(messages[1].payload, "");
    EXPECT_FALSE(splitter.broken());
    EXPECT_EQ(splitter.pending(), 0u);
  }
}

TEST(MessageSplitter, ALengthOfZeroOrOverTheBoundBreaksTheStreamAtItsHeader) {
  // No room for a type byte, one over the bound, and the largest value four bytes hold.
  for (const std::uint64_t length :
       {std::uint64_t{0}, parent::protocol::messageLengthBytes + 1, std::uint64_t{0xFFFFFFFF}}) {
    MessageSplitter splitter;
    // The whole message in front must still be given; only the next call meets the bad length.
    splitter.add(lengthField(2) + "\x03" + "x" + lengthField(length));
    ASSERT_TRUE(splitter.next()) << "the message before it is whole";
    EXPECT_FALSE(splitter.next()) << length;
    EXPECT_TRUE(splitter.broken()) << length;
    // Nothing is kept for the bytes it announced, nor for any that come.
    splitter.add(std::string(100000, '\x01'));
    EXPECT_EQ(splitter.pending(), 0u) << length;
    EXPECT_FALSE(splitter.next());
  }
}

TEST(MessageSplitter, TheLargestLengthWaitsForItsBytes) {
  MessageSplitter splitter;
  splitter.add(lengthField(parent::protocol::messageLengthBytes) + "\x02" + "partial");
  EXPECT_FALSE(splitter.next());
  EXPECT_FALSE(splitter.broken());
  // Four bytes of length, one of type and the seven of "partial" are held: 12.
  EXPECT_EQ(splitter.pending(), 4u + 1 + 7);
}

}  // namespace
