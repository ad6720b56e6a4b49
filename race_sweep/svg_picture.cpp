// Drawing the stacked bar picture.
#include "race_sweep/svg_picture.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "harness/machine_report.h"

namespace race_sweep {
namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

struct Part {
  const char* name;
  const char* colour;
  std::size_t PauseTally::*count;
};

// Blue and green for the two good ways, red and orange for the two broken ones, grey for
// runs that could not tell.
constexpr Part parts[] = {{"stream", "#4e79a7", &PauseTally::stream},
                          {"hook", "#59a14f", &PauseTally::hook},
                          {"both", "#e15759", &PauseTally::both},
                          {"neither", "#f28e2b", &PauseTally::neither},
                          {"other", "#9c9c9c", &PauseTally::other}};

// "N runs per pause" when every pause had N runs, else "L to H runs per pause".
std::string runs_note(const std::vector<PauseTally>& tallies) {
  if (tallies.empty()) return "no runs";
  std::size_t fewest = tallies.front().runs, most = fewest;
  for (const PauseTally& tally : tallies) {
    fewest = std::min(fewest, tally.runs);
    most = std::max(most, tally.runs);
  }
  const std::string runs = fewest == most ? std::to_string(most)
                                          : std::to_string(fewest) + " to " + std::to_string(most);
  return runs + (most == 1 ? " run" : " runs") + " per pause";
}

}  // namespace

std::string svg_picture(const std::vector<PauseTally>& tallies, const std::string& caption) {
  constexpr double bar_width = 600, bar_height = 28, gap = 12, top = 90;
  constexpr double char_width = 7.2;  // of the 12 px sans-serif labels, roughly
  // A bar's label: its pause, and the nemesis's offset where there is one.
  const auto bar_label = [](const PauseTally& tally) {
    std::string text = std::to_string(tally.pause.count()) + " ms";
    if (tally.offset) text += ", at " + std::to_string(tally.offset->count()) + " ms";
    return text;
  };
  double left = 80;
  for (const PauseTally& tally : tallies) {
    left = std::max(left, 16 + char_width * static_cast<double>(bar_label(tally).size()));
  }
  const std::string title = "How each run delivered, by the pause between send and hook-check";
  const std::string subtitle = runs_note(tallies) + (caption.empty() ? "" : "; " + caption);
  // Wide enough for the bars and for the titles, whatever the counts and the product path
  // (the title's 15 px letters are about 9 px wide).
  const double picture_width =
      std::max({left + bar_width + 20, 20 + 9.0 * static_cast<double>(title.size()),
                20 + char_width * static_cast<double>(subtitle.size())});
  const double height = top + static_cast<double>(tallies.size()) * (bar_height + gap) + 20;
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(picture_width) +
         "\" height=\"" + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         "<text x=\"10\" y=\"22\" font-size=\"15\">" +
         title + "</text>\n<text x=\"10\" y=\"42\">" + harness::xml_attribute(subtitle) +
         "</text>\n";
  // The key: a swatch and the name of each outcome, in bar order.
  double key_x = left;
  for (const Part& part : parts) {
    svg += "<rect x=\"" + number(key_x) + "\" y=\"56\" width=\"12\" height=\"12\" fill=\"" +
           part.colour + "\"/><text x=\"" + number(key_x + 16) + "\" y=\"66\">" + part.name +
           "</text>\n";
    key_x += 16 + char_width * static_cast<double>(std::string_view(part.name).size()) + 18;
  }
  double y = top;
  for (const PauseTally& tally : tallies) {
    svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + bar_height / 2 + 4) +
           "\" text-anchor=\"end\">" + bar_label(tally) + "</text>\n";
    double x = left;
    for (const Part& part : parts) {
      const std::size_t count = tally.*part.count;
      if (count == 0 || tally.runs == 0) continue;
      const double width = bar_width * static_cast<double>(count) / static_cast<double>(tally.runs);
      svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
             "\" height=\"" + number(bar_height) + "\" fill=\"" + part.colour + "\"><title>" +
             harness::xml_attribute(std::string(part.name) + ": " + std::to_string(count) + " of " +
                                    std::to_string(tally.runs)) +
             "</title></rect>\n";
      // The label says what the part is where it fits, its count where only that fits.
      std::string label = std::string(part.name) + " " + std::to_string(count);
      if (static_cast<double>(label.size()) * char_width + 8 > width) label = std::to_string(count);
      if (static_cast<double>(label.size()) * char_width + 4 <= width) {
        svg += "<text x=\"" + number(x + width / 2) + "\" y=\"" + number(y + bar_height / 2 + 4) +
               "\" text-anchor=\"middle\" fill=\"white\">" + harness::xml_attribute(label) +
               "</text>\n";
      }
      x += width;
    }
    y += bar_height + gap;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace race_sweep
