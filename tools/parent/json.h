#pragma once

// Reads JSON as the parents in other languages read it (JSON.parse,
// json.loads): any RFC 8259 document, numbers as doubles, a member named
// twice counting by its last value, a lone surrogate escape kept. A parent
// reads the program's sizes, screenshot answers and error report with it,
// and the conformance tests read their corpus.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parent {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;

// An object's members in the order written: names[i] is values[i]'s.
struct JsonMembers {
  std::vector<std::string> names;
  std::vector<JsonValue> values;
};

struct JsonValue {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonMembers> value;

  // The value when it is a T, or null.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  // An object's member `name` (its last, if named twice); null for a value
  // that is no object or has no such member.
  const JsonValue* member(std::string_view name) const;

  // member(name)->as<T>(), or null.
  template <typename T>
  const T* memberAs(std::string_view name) const {
    const JsonValue* found = member(name);
    return found == nullptr ? nullptr : found->as<T>();
  }
};

// The value of `text`, a whole JSON document; none when it is not one (or is
// nested deeper than any parent needs to read: 512 levels).
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace parent
