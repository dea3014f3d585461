#include "parent/report.h"

#include "parent/json.h"
#include "parent/protocol.h"

namespace parent {

std::optional<Report> reportOf(std::string_view standardError) {
  const auto report = parseJson(standardError.substr(0, standardError.find('\n')));
  if (!report) return std::nullopt;
  const auto* kind = report->memberAs<std::string>("error");
  const auto* detail = report->memberAs<std::string>("detail");
  if (kind == nullptr || detail == nullptr) return std::nullopt;
  return Report{*kind, *detail};
}

std::string_view reasonOf(const Report& report) {
  using protocol::ReportMatch;
  for (const auto& rule : protocol::reportRules) {
    if (rule.kind != report.kind) continue;
    const bool matches =
        rule.match == ReportMatch::anyDetail ||
        (rule.match == ReportMatch::detailIs && report.detail == rule.detail) ||
        (rule.match == ReportMatch::detailStartsWith && report.detail.rfind(rule.detail, 0) == 0);
    if (matches) return rule.reason;
  }
  return protocol::unknownKindReason;
}

}  // namespace parent
