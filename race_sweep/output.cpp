// Writing the table, the JSON lines and the SVG picture.
#include "race_sweep/output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "harness/machine_report.h"

namespace race_sweep {
namespace {

// Right-aligns by putting spaces in front: "42" at width 6 gets four. Text as wide as the column
// or wider comes back whole, which shifts the row rather than losing digits and keeps width - size
// from wrapping below zero.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The row's label: its pause, and its nemesis offset in a table that has them.
std::string label(const std::string& pause, const std::string& offset, bool offsets) {
  // The widths are those of the headings "pause ms" (8) and "  offset ms" (11); change them
  // together with the header in table_text().
  return padded(pause, 8) + (offsets ? padded(offset, 11) : "");
}

// One tally with an offset is enough to give the whole table the column; rows without one leave it
// blank.
bool has_offsets(const std::vector<PauseTally>& tallies) {
  return std::any_of(tallies.begin(), tallies.end(),
                     [](const PauseTally& tally) { return tally.offset.has_value(); });
}

// A row of the table. The sum of several rows gets its count alone: its runs were made
// under different pauses or offsets, and a violation may show at one of them only, so
// their average is no rate of anything.
std::string row(const std::string& row_label, const PauseTally& tally, bool summed = false) {
  // The rate is taken over the judged runs, not over all of them, so runs that could not tell do
  // not make it look lower. With none judged there is no division at all.
  const std::size_t judged = tally.judged();
  std::string verdict = "no run could tell";
  if (judged > 0 && summed) {
    verdict = std::to_string(tally.violations()) + " of " + std::to_string(judged) +
              " (the rows summed; read each row's rate)";
  } else if (judged > 0) {
    verdict = std::to_string(tally.violations()) + " of " + std::to_string(judged) + " (" +
              percent_text(static_cast<double>(tally.violations()) / static_cast<double>(judged)) +
              ", 95% interval " + percent_text(wilson_lower_bound(tally.violations(), judged)) +
              " to " + percent_text(wilson_upper_bound(tally.violations(), judged)) + ")";
  }
  // Each width is its heading's length with the two spaces before it, such as 6 for "  runs" and 9
  // for "  neither", so a new column needs a change here and in the header.
  return row_label + padded(std::to_string(tally.runs), 6) +
         padded(std::to_string(tally.stream), 8) + padded(std::to_string(tally.hook), 6) +
         padded(std::to_string(tally.both), 6) + padded(std::to_string(tally.neither), 9) +
         padded(std::to_string(tally.other), 7) + "  " + verdict + "\n";
}

// Messages are not independent trials (they share their run), so their row has no
// interval.
std::string message_row(const std::string& row_label, const MessageTally& tally) {
  const std::string verdict = tally.messages() == 0 ? std::string("no message")
                                                    : std::to_string(tally.violations()) + " of " +
                                                          std::to_string(tally.messages());
  return row_label + padded(std::to_string(tally.messages()), 10) +
         padded(std::to_string(tally.stream), 8) + padded(std::to_string(tally.hook), 6) +
         padded(std::to_string(tally.both), 6) + padded(std::to_string(tally.neither), 9) + "  " +
         verdict + "\n";
}

// Sizes and positions in the picture, to a tenth of a pixel: 138.42 becomes "138.4".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A member pointer names the count each part shows, so the key and the bars can both loop over one
// list and agree on names, colours and order.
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
  // Must come before front(), which has no meaning on an empty vector.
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

// "M:SS", or "H:MM:SS" from an hour.
std::string clock_text(std::chrono::seconds duration) {
  // Below an hour the minutes have no leading zero, so 65 s is "1:05"; from an hour on they have
  // one, so 3725 s is "1:02:05".
  const long long seconds = duration.count();
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

std::string progress_text(const Progress& progress, std::size_t columns) {
  // Ordered by importance, since a narrow terminal loses pieces from the end.
  std::vector<std::string> pieces = {
      std::to_string(progress.done) + " of " + std::to_string(progress.total) + " runs",
      std::to_string(progress.not_exactly_once) + " not exactly once",
      "pause " + std::to_string(progress.pause_ms) + " ms",
      clock_text(progress.elapsed) + " elapsed"};
  // With no run done there is no time per run yet, and dividing by zero must be avoided; with all
  // of them done nothing is left to estimate.
  if (progress.done > 0 && progress.done < progress.total) {
    // Multiplied before it is divided, because these are whole seconds: 40 of 100 runs in 30 s
    // leave 30 * 60 / 40 = 45 s, while 30 / 40 first would give 0.
    const auto left = progress.elapsed * static_cast<long long>(progress.total - progress.done) /
                      static_cast<long long>(progress.done);
    pieces.push_back("about " + clock_text(left) + " left");
  }
  // The test keeps a width of 0 from wrapping round to a huge unsigned number.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  std::string line;
  for (const std::string& piece : pieces) {
    const std::string longer = line.empty() ? piece : line + ", " + piece;
    // Stops at the first piece that does not fit, even if a later, shorter one would, so the line
    // has no gap in its order.
    if (longer.size() > room) break;
    line = longer;
  }
  // Reached when not even the run count fits: with room for 9 characters, "37 of 600 runs" becomes
  // "37 of 600". With no room the line is empty.
  if (line.empty()) line = pieces.front().substr(0, room);
  return line;
}

std::string percent_text(double rate) {
  char text[32];
  const double percent = rate * 100;
  // The choice is made before rounding, so 0.00999 is still below 1 and prints as "1.00%", while
  // 0.01 prints as "1.0%".
  std::snprintf(text, sizeof text, percent < 1 ? "%.2f%%" : "%.1f%%", percent);
  return text;
}

std::string table_text(const std::vector<PauseTally>& tallies, std::size_t messages_per_run) {
  // Decided once for the whole table, so that the header, the rows and the sum rows agree on
  // whether the offset column is there.
  const bool offsets = has_offsets(tallies);
  const auto row_label = [offsets](const PauseTally& tally) {
    return label(std::to_string(tally.pause.count()),
                 tally.offset ? std::to_string(tally.offset->count()) : "", offsets);
  };
  const std::string header = std::string("pause ms") + (offsets ? "  offset ms" : "");
  std::string text = header + "  runs  stream  hook  both  neither  other  violations\n";
  for (const PauseTally& tally : tallies) text += row(row_label(tally), tally);
  const PauseTally all = sum_of(tallies);
  // With a single tally the sum would only repeat its row. The last argument leaves out the rate
  // and the interval.
  if (tallies.size() > 1) text += row(label("all", "", offsets), all, true);
  // With one message per run, the message rows would add nothing to the run rows, and there would
  // be no order to speak of.
  if (messages_per_run > 1) {
    text += "messages (" + std::to_string(messages_per_run) +
            " per run) of the runs that could tell:\n" + header +
            "  messages  stream  hook  both  neither  violations\n";
    for (const PauseTally& tally : tallies) text += message_row(row_label(tally), tally.messages);
    if (tallies.size() > 1) text += message_row(label("all", "", offsets), all.messages);
    text += "stream order: " + order_text(all) + "\n";
  }
  return text + "verdict: " + verdict_text(all) + "\n";
}

std::string order_text(const PauseTally& all) {
  // Only runs counted as in or out of order make up the total, so this can be smaller than the
  // number of runs.
  const std::size_t shown = all.in_send_order + all.out_of_send_order;
  if (shown == 0) return "no run's stream showed two messages or more";
  return "as the sends ended in " + std::to_string(all.in_send_order) + " of " +
         std::to_string(shown) + (shown == 1 ? " run" : " runs") +
         " whose stream showed two messages or more";
}

std::string verdict_text(const PauseTally& all) {
  if (all.runs == 0) return "no run finished";
  // The order of the tests matters. One violation settles the verdict, however many runs could not
  // tell; without a violation, a single run that could not tell still rules out "exactly once", so
  // 9 good runs and 1 unclear one read "not shown: 1 of 10 runs ...".
  if (all.violations() > 0) {
    std::string text = "not exactly once: " + std::to_string(all.violations()) + " of " +
                       std::to_string(all.judged()) +
                       " runs that could tell delivered twice or not at all";
    if (all.other > 0) text += ", and " + std::to_string(all.other) + " could not tell";
    return text;
  }
  if (all.other > 0) {
    return "not shown: " + std::to_string(all.other) + " of " + std::to_string(all.runs) +
           " runs could not tell whether the message was delivered exactly once";
  }
  return all.runs == 1 ? "exactly once in the one run"
                       : "exactly once in all " + std::to_string(all.runs) + " runs";
}

std::string warnings_text(const PauseTally& all, std::size_t listener_ended) {
  std::string text;
  // Without a judged run, a count of zero deliveries says nothing about the race, so neither side
  // is warned about. The counts looked at are those of the messages, not of the runs.
  if (all.judged() > 0 && all.messages.delivered_by_hook == 0) {
    text +=
        "race_sweep: hook-check never delivered: the race between the two sides was never "
        "run, however many runs passed\n";
  }
  if (all.judged() > 0 && all.messages.delivered_by_stream == 0) {
    text +=
        "race_sweep: the stream never delivered: the race between the two sides was never "
        "run, however many runs passed\n";
  }
  if (listener_ended > 0) {
    text += "race_sweep: in " + std::to_string(listener_ended) + " of " + std::to_string(all.runs) +
            " runs the listener did not exit after its stop and had to be ended\n";
  }
  return text;
}

std::string reasons_text(const std::vector<Reason>& reasons) {
  std::size_t runs = 0;
  for (const Reason& reason : reasons) runs += reason.runs;
  // The empty text lets a caller print the result without a test of its own.
  if (runs == 0) return "";
  std::string text = std::to_string(runs) + (runs == 1 ? " run" : " runs") + " could not tell:\n";
  for (const Reason& reason : reasons) {
    // A copy, since the line breaks are edited out of it. Those at the end go first, or the reason
    // would end in "; ": "a\nb\n" becomes "a; b".
    std::string message = reason.message;
    // One line per reason: the line breaks of a child's stderr become "; ".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    for (std::size_t at = message.find('\n'); at != std::string::npos;
         at = message.find('\n', at)) {
      message.replace(at, 1, "; ");
    }
    std::string pauses;
    for (std::size_t i = 0; i < reason.pauses.size(); ++i) {
      // The last pause is joined with "and", the ones between with commas: 0, 5 and 25 read "0, 5
      // and 25", and a single pause stands alone.
      if (i > 0) pauses += i + 1 == reason.pauses.size() ? " and " : ", ";
      pauses += std::to_string(reason.pauses[i]);
    }
    text += "  " + message + " (" + std::to_string(reason.runs) + ", at " + pauses + " ms)\n";
  }
  return text;
}

std::string json_line(const RunRecord& record) {
  // An absent value is written as null rather than left out, so these keys are in every line. It
  // serves the bool and the doubles alike; the offset is a duration and needs its count() taken
  // first.
  const auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // Made an array from the start, so that a run without messages gives [] and not null.
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const MessageRecord& message : record.messages) {
    messages.push_back({{"stream_count", message.stream_count},
                        {"hook_count", message.hook_count},
                        {"outcome", outcome_name(message.outcome)}});
  }
  nlohmann::ordered_json line = {
      {"record", "run"},
      {"index", record.index},
      {"started", record.started},
      {"pause_ms", record.pause.count()},
      {"offset_ms", record.offset ? nlohmann::ordered_json(record.offset->count())
                                  : nlohmann::ordered_json(nullptr)},
      {"outcome", outcome_name(record.outcome)},
      {"stream_count", record.stream_count},
      {"hook_count", record.hook_count},
      {"messages", messages},
      {"stream_in_send_order", optional(record.stream_in_send_order)},
      {"run_ms", record.run_ms},
      {"hook_check_ms", record.hook_check_ms},
      {"stream_read_ms", optional(record.stream_read_ms)},
      {"hook_check_started_ms", optional(record.hook_check_started_ms)},
      {"nemesis_ms", optional(record.nemesis_ms)},
      {"nemesis_after_hook_check_ms", optional(record.nemesis_after_hook_check_ms)},
      {"listener_ended", record.listener_ended}};
  // The one key that is not in every line: a reader has to expect it only with the outcome of
  // Outcome::other.
  if (record.outcome == Outcome::other) line["message"] = record.message;
  // Invalid UTF-8 in a message becomes U+FFFD instead of an exception.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Lays the picture out from top to bottom: title and subtitle, key, then a bar per tally starting
// at `top`. Text cannot be measured here, so every width that depends on text is estimated from
// its number of characters.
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
    // The bars start to the right of the longest label: "100 ms, at 250 ms" has 17 characters, so
    // left becomes 16 + 7.2 * 17 = 138.4. Short labels keep the 80.
    left = std::max(left, 16 + char_width * static_cast<double>(bar_label(tally).size()));
  }
  const std::string title = "How each run delivered, by the pause between send and hook-check";
  const std::string subtitle = runs_note(tallies) + (caption.empty() ? "" : "; " + caption);
  // Wide enough for the bars and for the titles, whatever the counts and the product path
  // (the title's 15 px letters are about 9 px wide).
  const double picture_width =
      std::max({left + bar_width + 20, 20 + 9.0 * static_cast<double>(title.size()),
                20 + char_width * static_cast<double>(subtitle.size())});
  // Each bar takes its height and a gap, 40 together, so three bars give 90 + 120 + 20 = 230. The
  // loop below must move y by the same step.
  const double height = top + static_cast<double>(tallies.size()) * (bar_height + gap) + 20;
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The subtitle is escaped because the caption comes from the caller and may hold characters such
  // as & or <; the title is a fixed text without them.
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
    // Moves past the swatch, the estimated name and a space of 18: "stream" takes 16 + 43.2 + 18 =
    // 77.2.
    key_x += 16 + char_width * static_cast<double>(std::string_view(part.name).size()) + 18;
  }
  double y = top;
  for (const PauseTally& tally : tallies) {
    // Anchored at its end, the label finishes 8 px before the bar whatever its length. The extra 4
    // lowers the baseline, so that the text looks centred on the bar.
    svg += "<text x=\"" + number(left - 8) + "\" y=\"" + number(y + bar_height / 2 + 4) +
           "\" text-anchor=\"end\">" + bar_label(tally) + "</text>\n";
    double x = left;
    for (const Part& part : parts) {
      const std::size_t count = tally.*part.count;
      // Skips empty parts, and keeps a tally without runs from dividing by zero; such a tally
      // shows its label and no bar.
      if (count == 0 || tally.runs == 0) continue;
      // A part's share of all the tally's runs, those that could not tell included: 39 of 100 is
      // 234 of the 600 px. Bars are therefore equally long for different run counts, as long as
      // the five counts add up to runs.
      const double width = bar_width * static_cast<double>(count) / static_cast<double>(tally.runs);
      svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
             "\" height=\"" + number(bar_height) + "\" fill=\"" + part.colour + "\"><title>" +
             harness::xml_attribute(std::string(part.name) + ": " + std::to_string(count) + " of " +
                                    std::to_string(tally.runs)) +
             "</title></rect>\n";
      // The label says what the part is where it fits, its count where only that fits.
      std::string label = std::string(part.name) + " " + std::to_string(count);
      // "stream 12" needs 9 * 7.2 + 8 = 72.8 px, but 12 of 100 runs are 72 px wide, so only "12"
      // is tried, which needs 18.4. A part too narrow even for that has its count in the <title>
      // alone.
      if (static_cast<double>(label.size()) * char_width + 8 > width) label = std::to_string(count);
      if (static_cast<double>(label.size()) * char_width + 4 <= width) {
        svg += "<text x=\"" + number(x + width / 2) + "\" y=\"" + number(y + bar_height / 2 + 4) +
               "\" text-anchor=\"middle\" fill=\"white\">" + harness::xml_attribute(label) +
               "</text>\n";
      }
      // Moves on whether or not a label was drawn, so that the next part starts where this one
      // ends.
      x += width;
    }
    y += bar_height + gap;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace race_sweep
