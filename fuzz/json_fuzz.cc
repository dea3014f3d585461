// jsonString and the error report fed any text: every output parses as
// strict JSON back to the input (after the quotation-mark rule of the report).

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/error_report.h"
#include "host/json_string.h"
#include "host/utf8.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string literal = iphone_screen::jsonString(text);
  if (iphone_screen::isUtf8(text)) {
    if (testing_support::parseJsonString(literal) != text) std::abort();
  } else if (literal != "\"\"") {
    std::abort();
  }

  const std::string report = iphone_screen::errorReport("failed", text);
  if (report.empty() || report.back() != '\n' || report.find('\n') != report.size() - 1)
    std::abort();
  const auto object =
      testing_support::parseJsonObject(std::string_view(report).substr(0, report.size() - 1));
  if (!object || object->size() != 2) std::abort();
  std::string detail = iphone_screen::repairUtf8(text);
  std::replace(detail.begin(), detail.end(), '"', '\'');
  if (std::get<std::string>(object->at("error")) != "failed" ||
      std::get<std::string>(object->at("detail")) != detail)
    std::abort();
  return 0;
}
