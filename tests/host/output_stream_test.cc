/*
 * Checks the framed messages that the host writes, first the five header bytes alone and then
 * whole messages through a real pipe. The fixture points the shared output at the pipe's write
 * end, which is why write takes no stream, and the tests look at what happens at the read end. The
 * last two tests cover two threads writing at once and a reader that has gone.
 */
#include "host/output_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "host/process.h"
#include "parent/message_splitter.h"
#include "platform/posix/file_handle.h"
#include "support/message_stream.h"

namespace iphone_screen {
namespace {

using Bytes = std::vector<std::uint8_t>;
using parent::code;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(MessageHeader, IsTheBigEndianLengthOfTypeAndPayloadThenTheType) {
  struct Case {
    MessageType type;
    std::uint64_t payloadSize;
    std::array<std::uint8_t, 5> header;
  };
  // The length counts the type byte, so it is the payload size plus one: 27 gives 28, or 0x1C, and
  // 255 gives 256, which carries into the next byte. 4294967294 is the largest payload that fits,
  // with length FFFFFFFF.
  const Case cases[] = {
      {MessageType::keyFrame, 0, {0x00, 0x00, 0x00, 0x01, 0x02}},
      {MessageType::deltaFrame, 255, {0x00, 0x00, 0x01, 0x00, 0x03}},
      {MessageType::size, 27, {0x00, 0x00, 0x00, 0x1C, 0x10}},
      {MessageType::png, 28, {0x00, 0x00, 0x00, 0x1D, 0x12}},
      {MessageType::configuration, 0x01020304, {0x01, 0x02, 0x03, 0x05, 0x01}},
      {MessageType::keyFrame, 4294967294u, {0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
  };
  for (const auto& c : cases) {
    const auto header = messageHeader(c.type, c.payloadSize);
    ASSERT_TRUE(header.has_value()) << c.payloadSize;
    EXPECT_EQ(*header, c.header) << c.payloadSize;
  }
}

TEST(MessageHeader, RefusesAPayloadWhoseLengthWouldWrap) {
  // With the type byte the length would be 2^32, which wraps to 0 in four bytes.
  EXPECT_FALSE(messageHeader(MessageType::keyFrame, 4294967295u).has_value());
  // The low 32 bits of 2^40 are all zero, so a size narrowed before the check would pass for an
  // empty payload.
  EXPECT_FALSE(messageHeader(MessageType::keyFrame, 1ull << 40).has_value());
}

// `output` on a pipe, read back by the test.
class WriteTest : public testing::Test {
 protected:
  void SetUp() override {
    // O_CLOEXEC closes both ends on exec. The threadsafe death test below runs the binary again,
    // and that child makes its own pipe here.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    output = platform::posix::fileHandle(pipe_[1]);
  }
  void TearDown() override {
    // output outlives the fixture, so it is cleared before the next test sets it.
    output.reset();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  std::string readAll() {
    ::close(pipe_[1]);
    // Tells TearDown that this end is closed; closing the number again could hit a descriptor
    // opened since.
    pipe_[1] = -1;
    std::string bytes;
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(pipe_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, count);
    return bytes;
  }
  int pipe_[2] = {-1, -1};
};

TEST_F(WriteTest, SendsHeaderAndPayloadUnchanged) {
  write(MessageType::keyFrame, {});
  const Bytes size = bytesOf("{\"width\":1280,\"height\":720}");
  write(MessageType::size, size);
  const Bytes png = bytesOf("{\"png\":\"shot.png\",\"ok\":true}");
  write(MessageType::png, png);

  // The headers contain NUL bytes, so their length of 5 is given; a bare literal would end at the
  // first byte.
  const std::string expected =
      std::string("\x00\x00\x00\x01\x02", 5) + std::string("\x00\x00\x00\x1C\x10", 5) +
      "{\"width\":1280,\"height\":720}" + std::string("\x00\x00\x00\x1D\x12", 5) +
      "{\"png\":\"shot.png\",\"ok\":true}";
  EXPECT_EQ(readAll(), expected);
}

TEST_F(WriteTest, MessagesFromTwoThreadsNeverInterleave) {
  // Payloads far larger than a pipe's atomic write, so an unserialised
  // write would mix them.
  constexpr int perThread = 40;
  std::string received;
  // Has to read while the senders write: a pipe holds far less than these payloads, and a full one
  // blocks the writer.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(pipe_[0], buffer, sizeof buffer)) > 0) received.append(buffer, count);
  });
  auto sender = [](MessageType type, std::uint8_t fill) {
    // Sizes grow from 100000 by 997 a message, so a lost or reordered message shows up as a wrong
    // length.
    for (int i = 0; i < perThread; ++i) write(type, Bytes(100'000 + i * 997, fill));
  };
  std::thread first(sender, MessageType::keyFrame, 0xAA);
  std::thread second(sender, MessageType::deltaFrame, 0x55);
  first.join();
  second.join();
  // Comes after both senders are joined, so no write is under way, and before the reader is
  // joined, since its loop ends only once no write end is open.
  output.reset();
  ::close(pipe_[1]);
  pipe_[1] = -1;
  reader.join();

  const auto parsed = testing_support::parseMessages(received);
  EXPECT_FALSE(parsed.malformed);
  EXPECT_EQ(parsed.trailing, 0u);
  ASSERT_EQ(parsed.messages.size(), 2u * perThread);
  int seen[2] = {0, 0};
  for (const auto& message : parsed.messages) {
    const int from = message.type == code(MessageType::keyFrame) ? 0 : 1;
    const char fill = static_cast<char>(from == 0 ? 0xAA : 0x55);
    // Each thread's messages arrive whole and in its own order.
    EXPECT_EQ(message.payload, std::string(100'000 + seen[from]++ * 997, fill));
  }
}

TEST_F(WriteTest, AClosedReaderEndsTheProcessWithStatusZeroAndNothingOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::close(pipe_[0]);
  pipe_[0] = -1;
  // If write returned, abort would end the child by a signal, which ExitedWithCode(0) does not
  // accept.
  EXPECT_EXIT(
      {
        process->standardOutput();  // makes a lost reader a failed write, as in the program
        write(MessageType::keyFrame, Bytes(10, 1));
        std::abort();  // not reached
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace iphone_screen
