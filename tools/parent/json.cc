#include "parent/json.h"

#include <charconv>
#include <cstdint>

namespace parent {
namespace {

constexpr int deepest = 512;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  std::optional<JsonValue> value(int depth) {
    skipSpace();
    if (atEnd() || depth > deepest) return std::nullopt;
    if (peek() == '{') return object(depth);
    if (peek() == '[') return array(depth);
    if (peek() == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return JsonValue{std::move(*text)};
    }
    if (takeWord("true")) return JsonValue{true};
    if (takeWord("false")) return JsonValue{false};
    if (takeWord("null")) return JsonValue{nullptr};
    auto n = number();
    if (!n) return std::nullopt;
    return JsonValue{*n};
  }

 private:
  char peek() const { return text_[at_]; }

  bool take(char c) {
    if (atEnd() || peek() != c) return false;
    ++at_;
    return true;
  }

  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> object(int depth) {
    take('{');
    JsonMembers members;
    skipSpace();
    if (take('}')) return JsonValue{std::move(members)};
    do {
      skipSpace();
      auto name = string();
      if (!name) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      auto member = value(depth + 1);
      if (!member) return std::nullopt;
      members.names.push_back(std::move(*name));
      members.values.push_back(std::move(*member));
      skipSpace();
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return JsonValue{std::move(members)};
  }

  std::optional<JsonValue> array(int depth) {
    take('[');
    JsonArray items;
    skipSpace();
    if (take(']')) return JsonValue{std::move(items)};
    do {
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skipSpace();
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return JsonValue{std::move(items)};
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string value;
    for (;;) {
      if (atEnd()) return std::nullopt;
      const char c = text_[at_++];
      if (c == '"') return value;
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
          // A pair makes one code point; a lone half is kept as it is.
          if (point >= 0xD800 && point <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const std::size_t before = at_;
            at_ += 2;
            auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
              point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
            else
              at_ = before;
          }
          appendUtf8(value, point);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<double> number() {
    const std::size_t start = at_;
    take('-');
    if (!digits(true)) return std::nullopt;
    if (take('.') && !digits(false)) return std::nullopt;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits(false)) return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    // Out of range is still a number: JSON.parse makes it infinite, or 0.
    if (error == std::errc::result_out_of_range) return value;
    if (end != text_.data() + at_) return std::nullopt;
    return value;
  }

  bool digits(bool integerPart) {
    const std::size_t start = at_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
    if (at_ == start) return false;
    // No leading zeros in the integer part, as JSON says.
    return !(integerPart && at_ - start > 1 && text_[start] == '0');
  }

  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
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

const JsonValue* JsonValue::member(std::string_view name) const {
  const auto* members = as<JsonMembers>();
  if (members == nullptr) return nullptr;
  for (std::size_t i = members->names.size(); i-- > 0;)
    if (members->names[i] == name) return &members->values[i];
  return nullptr;
}

std::optional<JsonValue> parseJson(std::string_view text) {
  Reader reader(text);
  auto value = reader.value(0);
  reader.skipSpace();
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

}  // namespace parent
