#include "platform/gstreamer/capture_mode.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::gstreamer {
namespace {

struct Rate {
  int numerator = 0, denominator = 1;
};

int compare(const Rate& a, const Rate& b) {
  return gst_util_fraction_compare(a.numerator, a.denominator, b.numerator, b.denominator);
}

const Rate sixty{60, 1};

struct Mode {
  std::string media, format;  // format empty when the caps name none
  int width = 0, height = 0;
  std::optional<Rate> rate;  // none when the caps name no frame rate
};

// Raw frames need at most a conversion (none for NV12); others a decoder,
// of which JPEG's is the cheap one a card's MJPEG needs.
int formatRank(const Mode& mode) {
  if (mode.media == "video/x-raw") return mode.format == "NV12" ? 3 : 2;
  return mode.media == "image/jpeg" ? 1 : 0;
}

// How much a mode is wanted, best highest: a rate up to 60 before any rate
// above it (and the highest of those, or the lowest above), then the size,
// then the format.
struct Rank {
  bool upToSixty;
  Rate rate;
  long area;
  int format;
};
bool better(const Rank& a, const Rank& b) {
  if (a.upToSixty != b.upToSixty) return a.upToSixty;
  if (const int order = compare(a.rate, b.rate); order != 0)
    return a.upToSixty ? order > 0 : order < 0;
  if (a.area != b.area) return a.area > b.area;
  return a.format > b.format;
}
Rank rankOf(const Mode& mode) {
  const Rate rate = mode.rate.value_or(Rate{0, 1});
  return {compare(rate, sixty) <= 0, rate, static_cast<long>(mode.width) * mode.height,
          formatRank(mode)};
}

// The value, or each value of a list, of a field; nothing for a range or
// another type, with `listed` false then.
template <typename Take>
void eachValue(const GValue* value, bool& listed, Take take) {
  if (value == nullptr) return;
  if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i)
      eachValue(gst_value_list_get_value(value, i), listed, take);
    return;
  }
  if (!take(value)) listed = false;
}

// The rate to ask of a structure: the highest up to 60 it offers, or else
// the lowest above 60. None when it names no rate.
std::optional<Rate> bestRate(const GValue* value) {
  std::optional<Rate> best;
  auto offer = [&](const Rate& rate) {
    if (rate.numerator <= 0) return;
    if (!best) {
      best = rate;
      return;
    }
    const bool up = compare(rate, sixty) <= 0, bestUp = compare(*best, sixty) <= 0;
    if (up != bestUp ? up : (up ? compare(rate, *best) > 0 : compare(rate, *best) < 0)) best = rate;
  };
  bool listed = true;
  eachValue(value, listed, [&](const GValue* one) {
    if (GST_VALUE_HOLDS_FRACTION(one)) {
      offer({gst_value_get_fraction_numerator(one), gst_value_get_fraction_denominator(one)});
      return true;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(one)) {
      const GValue* low = gst_value_get_fraction_range_min(one);
      const GValue* high = gst_value_get_fraction_range_max(one);
      const Rate least{gst_value_get_fraction_numerator(low),
                       gst_value_get_fraction_denominator(low)};
      const Rate most{gst_value_get_fraction_numerator(high),
                      gst_value_get_fraction_denominator(high)};
      offer(compare(most, sixty) <= 0 ? most : compare(least, sixty) <= 0 ? sixty : least);
      return true;
    }
    return false;
  });
  return best;
}

// The modes of one structure, every listed format and size; false when it
// gives its sizes as ranges.
bool modesOf(const GstStructure* structure, std::vector<Mode>& modes) {
  std::vector<std::string> formats;
  std::vector<int> widths, heights;
  bool listed = true;
  eachValue(gst_structure_get_value(structure, "format"), listed, [&](const GValue* one) {
    if (!G_VALUE_HOLDS_STRING(one)) return false;
    formats.emplace_back(g_value_get_string(one));
    return true;
  });
  auto sizes = [&](const char* field, std::vector<int>& into) {
    eachValue(gst_structure_get_value(structure, field), listed, [&](const GValue* one) {
      if (!G_VALUE_HOLDS_INT(one)) return false;
      into.push_back(g_value_get_int(one));
      return true;
    });
  };
  sizes("width", widths);
  sizes("height", heights);
  if (!listed || widths.empty() || heights.empty()) return false;
  if (formats.empty()) formats.emplace_back();
  const auto rate = bestRate(gst_structure_get_value(structure, "framerate"));
  for (const auto& format : formats)
    for (const int width : widths)
      for (const int height : heights)
        modes.push_back({gst_structure_get_name(structure), format, width, height, rate});
  return true;
}

}  // namespace

GstCaps* chooseMode(const GstCaps* offered) {
  if (offered == nullptr || gst_caps_is_any(offered) || gst_caps_is_empty(offered) ||
      gst_caps_is_fixed(offered))
    return nullptr;
  std::vector<Mode> modes;
  for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
    // Frames in another memory (DMA-BUF, GL) are not what the converter
    // and the encoder read.
    GstCapsFeatures* features = gst_caps_get_features(offered, i);
    if (features != nullptr && !gst_caps_features_is_any(features) &&
        !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
      continue;
    if (!modesOf(gst_caps_get_structure(offered, i), modes)) return nullptr;
  }
  if (modes.empty()) return nullptr;
  const Mode* best = &modes.front();
  for (const auto& mode : modes)
    if (better(rankOf(mode), rankOf(*best))) best = &mode;

  GstCaps* caps = gst_caps_new_simple(best->media.c_str(), "width", G_TYPE_INT, best->width,
                                      "height", G_TYPE_INT, best->height, nullptr);
  if (!best->format.empty())
    gst_caps_set_simple(caps, "format", G_TYPE_STRING, best->format.c_str(), nullptr);
  if (best->rate)
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, best->rate->numerator,
                        best->rate->denominator, nullptr);
  return caps;
}

}  // namespace platform::gstreamer
