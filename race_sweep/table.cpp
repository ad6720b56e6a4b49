// Writing the table, its verdict, the warnings and the reasons runs could not tell.
#include "race_sweep/table.h"

#include <algorithm>
#include <cstdio>

namespace race_sweep {
namespace {

// The row's label: its pause, and its nemesis offset in a table that has them.
std::string label(const std::string& pause, const std::string& offset, bool offsets) {
  // The widths 8 and 11 are those of "pause ms" and "  offset ms" in table_text's header, so a
  // changed heading needs a changed width here.
  return padded(pause, 8) + (offsets ? padded(offset, 11) : "");
}

bool has_offsets(const std::vector<PauseTally>& tallies) {
  // One tally with an offset is enough to give the whole table the column; a row without one then
  // gets 11 blanks there, as the "all" row does.
  return std::any_of(tallies.begin(), tallies.end(),
                     [](const PauseTally& tally) { return tally.offset.has_value(); });
}

// A row of the table. The sum of several rows gets its count alone: its runs were made
// under different pauses or offsets, and a violation may show at one of them only, so
// their average is no rate of anything.
std::string row(const std::string& row_label, const PauseTally& tally, bool summed = false) {
  const std::size_t judged = tally.judged();
  // This text stays when no run was judged, which also keeps the division below from dividing by
  // zero.
  std::string verdict = "no run could tell";
  if (judged > 0 && summed) {
    verdict = std::to_string(tally.violations()) + " of " + std::to_string(judged) +
              " (the rows summed; read each row's rate)";
  } else if (judged > 0) {
    // With 2 violations in 98 judged runs this reads "2 of 98 (2.0%, 95% interval 0.56% to 7.1%)".
    // The casts matter: dividing the two counts as integers would give 0.
    verdict = std::to_string(tally.violations()) + " of " + std::to_string(judged) + " (" +
              percent_text(static_cast<double>(tally.violations()) / static_cast<double>(judged)) +
              ", 95% interval " + percent_text(wilson_lower_bound(tally.violations(), judged)) +
              " to " + percent_text(wilson_upper_bound(tally.violations(), judged)) + ")";
  }
  // The widths are the lengths of the header's headings with their two leading spaces: "  runs" is
  // 6, "  stream" 8, "  neither" 9. A count longer than its column is not cut but pushes the rest
  // of its row to the right.
  return row_label + padded(std::to_string(tally.runs), 6) +
         padded(std::to_string(tally.stream), 8) + padded(std::to_string(tally.hook), 6) +
         padded(std::to_string(tally.both), 6) + padded(std::to_string(tally.neither), 9) +
         padded(std::to_string(tally.other), 7) + "  " + verdict + "\n";
}

// Messages are not independent trials (they share their run), so their row has no
// interval.
std::string message_row(const std::string& row_label, const MessageTally& tally) {
  // messages() adds up the four outcomes, so a tally fed only by runs that could not tell is 0
  // here and gets words instead of "0 of 0".
  const std::string verdict = tally.messages() == 0 ? std::string("no message")
                                                    : std::to_string(tally.violations()) + " of " +
                                                          std::to_string(tally.messages());
  // Laid out like row(), but with 10 for "  messages" and no column for other, which a message
  // tally does not count.
  return row_label + padded(std::to_string(tally.messages()), 10) +
         padded(std::to_string(tally.stream), 8) + padded(std::to_string(tally.hook), 6) +
         padded(std::to_string(tally.both), 6) + padded(std::to_string(tally.neither), 9) + "  " +
         verdict + "\n";
}

}  // namespace

std::string padded(const std::string& text, std::size_t width) {
  // The length is compared first because the sizes are unsigned: for a text longer than `width`
  // the subtraction would wrap round to a huge number of spaces.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string percent_text(double rate) {
  char text[32];
  const double percent = rate * 100;
  // The choice is made before rounding, so 0.999 percent prints as "1.00%" while 1 percent prints
  // as "1.0%".
  std::snprintf(text, sizeof text, percent < 1 ? "%.2f%%" : "%.1f%%", percent);
  return text;
}

std::string table_text(const std::vector<PauseTally>& tallies, std::size_t messages_per_run) {
  // Decided once for the whole table and shared by the header, the run rows, the message rows and
  // both sums, so that their columns line up.
  const bool offsets = has_offsets(tallies);
  const auto row_label = [offsets](const PauseTally& tally) {
    return label(std::to_string(tally.pause.count()),
                 tally.offset ? std::to_string(tally.offset->count()) : "", offsets);
  };
  const std::string header = std::string("pause ms") + (offsets ? "  offset ms" : "");
  std::string text = header + "  runs  stream  hook  both  neither  other  violations\n";
  for (const PauseTally& tally : tallies) text += row(row_label(tally), tally);
  // Summed even for a single tally, because the order line and the verdict are written from the
  // sum; only the "all" rows are left out then, as they would repeat the one row.
  const PauseTally all = sum_of(tallies);
  if (tallies.size() > 1) text += row(label("all", "", offsets), all, true);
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
  // A run whose order was not recorded is in neither count, so this can be less than the number of
  // judged runs.
  const std::size_t shown = all.in_send_order + all.out_of_send_order;
  if (shown == 0) return "no run's stream showed two messages or more";
  return "as the sends ended in " + std::to_string(all.in_send_order) + " of " +
         std::to_string(shown) + (shown == 1 ? " run" : " runs") +
         " whose stream showed two messages or more";
}

// The order of the checks sets the verdict: a violation outweighs runs that could not tell, and a
// single such run is enough to withhold "exactly once". For 100 runs with 2 violations and 2
// others the text is "not exactly once: 2 of 98 runs that could tell delivered twice or not at
// all, and 2 could not tell".
std::string verdict_text(const PauseTally& all) {
  if (all.runs == 0) return "no run finished";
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
  // Here violations and other are both 0, so the runs counted were all delivered by one side
  // alone.
  return all.runs == 1 ? "exactly once in the one run"
                       : "exactly once in all " + std::to_string(all.runs) + " runs";
}

std::string warnings_text(const PauseTally& all, std::size_t listener_ended) {
  std::string text;
  // Without a judged run the message counts are 0 for lack of evidence, which says nothing about a
  // side, so no warning is given. If the judged runs delivered nothing at all, this warning and
  // the next both appear.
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
  // The runs are counted, not the entries: reasons that all have 0 runs give an empty text too.
  if (runs == 0) return "";
  std::string text = std::to_string(runs) + (runs == 1 ? " run" : " runs") + " could not tell:\n";
  for (const Reason& reason : reasons) {
    std::string message = reason.message;
    // One line per reason: the line breaks of a child's stderr become "; ".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      // Trailing breaks go first, or the loop below would turn them into a dangling "; ": "a\nb\n"
      // becomes "a; b".
      message.pop_back();
    }
    for (std::size_t at = message.find('\n'); at != std::string::npos;
         at = message.find('\n', at)) {
      // The search resumes at the same place, which now holds the ";". The replacement has no line
      // break in it, so the loop moves on and ends.
      message.replace(at, 1, "; ");
    }
    std::string pauses;
    for (std::size_t i = 0; i < reason.pauses.size(); ++i) {
      // The last pause is joined by " and ", those before it by commas: 0, 5 and 10 give "0, 5 and
      // 10".
      if (i > 0) pauses += i + 1 == reason.pauses.size() ? " and " : ", ";
      pauses += std::to_string(reason.pauses[i]);
    }
    text += "  " + message + " (" + std::to_string(reason.runs) + ", at " + pauses + " ms)\n";
  }
  return text;
}

}  // namespace race_sweep
