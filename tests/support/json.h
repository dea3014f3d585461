#pragma once

// A strict reader of the small JSON documents the program writes (objects of
// strings, integers and booleans), to check them as a parent's JSON parser
// would: anything RFC 8259 does not allow makes it give none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testing_support {

using JsonValue = std::variant<std::string, std::int64_t, bool>;
using JsonObject = std::map<std::string, JsonValue>;

// A whole document that is one flat object; none if it is not strict JSON.
// `order` receives the member names in the order they appear.
std::optional<JsonObject> parseJsonObject(std::string_view text,
                                          std::vector<std::string>* order = nullptr);

// A whole document that is one string literal, decoded; none if not strict JSON.
std::optional<std::string> parseJsonString(std::string_view text);

}  // namespace testing_support
