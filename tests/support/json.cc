/*
 * Parses flat JSON objects and single strings in one forward pass. Both entry points put a Reader
 * over the text, whose methods share one position and advance it as they consume. The object
 * parser handles braces, colons and commas itself and asks the Reader for keys and values. Both
 * require the whole text to be used up, which is how leftovers after a valid beginning are
 * refused.
 */
#include "support/json.h"

#include <vector>

namespace testing_support {
namespace {

// Holds a view, so the text must outlive it. A failed read may leave the position part-way
// through, so callers give up instead of trying another form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // A mismatch leaves the position alone, which lets callers use this to test for optional
  // characters.
  bool take(char c) {
    if (atEnd() || peek() != c) return false;
    ++at_;
    return true;
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string value;
    for (;;) {
      if (atEnd()) return std::nullopt;
      const char c = text_[at_++];
      if (c == '"') return value;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      switch (text_[at_++]) {
        case '"':
          value += '"';
          break;
        case '\\':
          value += '\\';
          break;
        case '/':
          value += '/';
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::nullopt;
          std::uint32_t point = *unit;
          // Characters above 0xFFFF come as two escapes, a high half and then a low one. For D83D
          // and DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (point >= 0xD800 && point <= 0xDBFF) {
            if (!take('\\') || !take('u')) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
          } else if (point >= 0xDC00 && point <= 0xDFFF) {
            // A low half with no high half before it stands for no character.
            return std::nullopt;
          }
          appendUtf8(value, point);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<JsonValue> value() {
    if (!atEnd() && peek() == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return JsonValue{*text};
    }
    // substr shortens its result near the end of the text, so this needs no length check.
    if (text_.substr(at_, 4) == "true") {
      at_ += 4;
      return JsonValue{true};
    }
    if (text_.substr(at_, 5) == "false") {
      at_ += 5;
      return JsonValue{false};
    }
    // Integers only: what the program writes. No leading zeros, as JSON says.
    const std::size_t start = at_;
    take('-');
    if (atEnd() || peek() < '0' || peek() > '9') return std::nullopt;
    // Accepts 0 and -0 but refuses 01. For 1.5 only the 1 is read, and the caller then fails on
    // the point.
    if (peek() == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9')
      return std::nullopt;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
    return JsonValue{std::stoll(std::string(text_.substr(start, at_ - start)))};
  }

 private:
  // The caller must have checked atEnd first.
  char peek() const { return text_[at_]; }

  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      // Each digit pushes the earlier ones up by four bits: 00e9 goes through 0, 0 and 0xE to
      // 0xE9.
      unit <<= 4;
      if (c >= '0' && c <= '9')
        unit |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return unit;
  }

  // Writes one to four bytes, the first marking the length and the rest carrying six bits each.
  // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. Lone surrogates are refused before this is
  // called.
  static void appendUtf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonObject> parseJsonObject(std::string_view text, std::vector<std::string>* order) {
  Reader reader(text);
  JsonObject object;
  reader.skipSpace();
  if (!reader.take('{')) return std::nullopt;
  reader.skipSpace();
  if (!reader.take('}')) {
    do {
      reader.skipSpace();
      // A key is required after each comma, so a trailing comma before the brace fails here.
      auto key = reader.string();
      if (!key) return std::nullopt;
      reader.skipSpace();
      if (!reader.take(':')) return std::nullopt;
      reader.skipSpace();
      auto value = reader.value();
      // A repeated name is refused, since the map could keep only one of the values.
      if (!value || object.count(*key) != 0) return std::nullopt;
      object.emplace(*key, *value);
      // Filled as the reading goes on, so it may hold names even when the document is refused
      // later.
      if (order != nullptr) order->push_back(*key);
      reader.skipSpace();
    } while (reader.take(','));
    if (!reader.take('}')) return std::nullopt;
  }
  reader.skipSpace();
  if (!reader.atEnd()) return std::nullopt;
  return object;
}

std::optional<std::string> parseJsonString(std::string_view text) {
  Reader reader(text);
  auto value = reader.string();
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

}  // namespace testing_support
