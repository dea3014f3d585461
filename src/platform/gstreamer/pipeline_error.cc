#include "platform/gstreamer/pipeline_error.h"

#include <cerrno>
#include <string_view>

namespace platform::gstreamer {
namespace {

// The rest of the line of `text` that starts after `prefix`, or none.
std::string_view lineAfter(std::string_view text, std::string_view prefix, bool last = false) {
  const auto at = last ? text.rfind(prefix) : text.find(prefix);
  if (at == std::string_view::npos) return {};
  auto rest = text.substr(at + prefix.size());
  return rest.substr(0, rest.find('\n'));
}

// What of the debug text a person can act on; empty when nothing is.
std::string whatDebugAdds(std::string_view debug) {
  if (auto words = lineAfter(debug, "system error: ", true); !words.empty())
    return std::string(words);
  // "Missing decoder: JPEG (image/jpeg, width=...)": the caps are for
  // developers, the decoder's name for the user.
  for (const auto prefix : {"Missing decoder: ", "Missing element: ", "Missing plugin: "}) {
    if (auto missing = lineAfter(debug, prefix); !missing.empty()) {
      missing = missing.substr(0, missing.find(" ("));
      return std::string(prefix) + std::string(missing);
    }
  }
  // "streaming stopped, reason not-negotiated (-4)".
  if (auto reason = lineAfter(debug, "streaming stopped, reason "); !reason.empty())
    return "streaming stopped, reason " + std::string(reason.substr(0, reason.find(" (")));
  return {};
}

}  // namespace

std::string describeError(const GError* error, const gchar* debug) {
  std::string text = error != nullptr && error->message != nullptr && *error->message != '\0'
                         ? error->message
                         : "The device could not be opened.";
  if (debug != nullptr) {
    const std::string adds = whatDebugAdds(debug);
    if (!adds.empty()) text += " (" + adds + ")";
  }
  // One line: the report is one line, and a parent reads it as one.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string describeError(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = describeError(error, debug);
  g_clear_error(&error);
  g_free(debug);
  return text;
}

bool saysDeviceGone(GstMessage* message, GstElement* source) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || source == nullptr) return false;
  GstObject* from = GST_MESSAGE_SRC(message);
  if (from != GST_OBJECT(source) && !gst_object_has_as_ancestor(from, GST_OBJECT(source)))
    return false;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  bool gone = false;
  if (error != nullptr && error->domain == GST_RESOURCE_ERROR) {
    // The system's words, in the process's language as g_strerror gives
    // them, anywhere in the debug text ("system error: No such device",
    // V4L2's "poll error 1: No such device (19)").
    const std::string_view details = debug != nullptr ? debug : "";
    gone = error->code == GST_RESOURCE_ERROR_NOT_FOUND ||
           details.find(g_strerror(ENODEV)) != std::string_view::npos ||
           details.find(g_strerror(ENXIO)) != std::string_view::npos;
  }
  g_clear_error(&error);
  g_free(debug);
  return gone;
}

}  // namespace platform::gstreamer
