/*
 * Builds the JSON text of two message kinds as raw bytes, without a terminating zero.
 */
#include "screen/payloads.h"

#include "host/json_string.h"

namespace iphone_screen {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> sizePayload(std::int64_t width, std::int64_t height) {
  return bytesOf("{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                 "}");
}

std::vector<std::uint8_t> pngPayload(const std::string& path, bool ok) {
  // Only the path needs jsonString, which also supplies its quotes; the rest is fixed text.
  return bytesOf("{\"png\":" + jsonString(path) + ",\"ok\":" + (ok ? "true" : "false") + "}");
}

}  // namespace iphone_screen
