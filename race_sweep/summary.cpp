// The conditions line, the summary document and the race window's table.
#include "race_sweep/summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "race_sweep/table.h"

namespace race_sweep {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the sweep's first line and the summary document, so both describe the conditions with
// the same keys in the same order. A value that does not apply is written as null and its key
// stays, so a reader can rely on every key being there.
Json conditions_json(const Conditions& conditions) {
  Json load = nullptr;
  if (conditions.load_average) load = *conditions.load_average;
  const SweepPlan& plan = conditions.plan;
  // Both branches of each choice are wrapped in Json because ?: needs one common type. "settle"
  // therefore holds either the text "ready" or a number, and a reader has to accept both.
  return {{"product", conditions.product},
          {"fault", conditions.fault ? Json(*conditions.fault) : Json(nullptr)},
          {"runs", plan.runs},
          {"pauses", plan.pauses},
          {"jobs", plan.jobs},
          {"settle", plan.settle.ready ? Json("ready") : Json(plan.settle.wait.count())},
          {"nemesis", plan.nemesis.kind == Nemesis::Kind::none ? Json(nullptr)
                                                               : Json(nemesis_name(plan.nemesis))},
          {"offsets", plan.offsets.empty() ? Json(nullptr) : Json(plan.offsets)},
          {"messages", plan.messages},
          {"senders", plan.senders},
          {"watch", plan.watch.count()},
          {"started", conditions.started},
          {"ended", conditions.ended.empty() ? Json(nullptr) : Json(conditions.ended)},
          {"processors", conditions.processors},
          {"load_average", load}};
}

// A spread of no measurements holds zeros, which would read as real times of 0 ms; null keeps the
// two apart, while the count stays a number.
Json spread_json(const Spread& spread) {
  if (spread.count == 0) {
    return {{"count", 0}, {"median", nullptr}, {"p90", nullptr}, {"max", nullptr}};
  }
  return {
      {"count", spread.count}, {"median", spread.median}, {"p90", spread.p90}, {"max", spread.max}};
}

// The messages each side delivered, in the runs that could tell.
Json deliveries_json(const PauseTally& tally) {
  return {{"stream", tally.messages.delivered_by_stream},
          {"hook", tally.messages.delivered_by_hook}};
}

// One row's figures, or those of all runs together: the latter belong to no single pause, so
// `with_pause` is false for them and the pause and offset keys are left out. The offset is also
// left out when the row has none.
Json pause_json(const PauseSummary& summary, bool with_pause) {
  const PauseTally& tally = summary.tally;
  Json object;
  if (with_pause) object["pause_ms"] = tally.pause.count();
  if (with_pause && tally.offset) object["offset_ms"] = tally.offset->count();
  object["runs"] = tally.runs;
  // The first entry spells out std::pair to give the list its element type; the bare braces after
  // it cannot be deduced and convert to that type. The order here is the order of the keys in the
  // output.
  for (const auto& [name, count] : {std::pair{"stream", tally.stream},
                                    {"hook", tally.hook},
                                    {"both", tally.both},
                                    {"neither", tally.neither},
                                    {"other", tally.other}}) {
    object[name] = count;
  }
  object["violations"] = tally.violations();
  object["judged"] = tally.judged();
  object["deliveries"] = deliveries_json(tally);
  object["race_exercised"] = tally.race_exercised();
  const MessageTally& messages = tally.messages;
  // These count messages where the keys of the same names above count runs, so the two differ once
  // a run has more than one message.
  object["messages"] = {{"count", messages.messages()}, {"stream", messages.stream},
                        {"hook", messages.hook},        {"both", messages.both},
                        {"neither", messages.neither},  {"violations", messages.violations()}};
  object["stream_in_send_order"] = {{"in_order", tally.in_send_order},
                                    {"out_of_order", tally.out_of_send_order}};
  // With no run that could tell there is nothing to divide by, and 0/0 is no number; null says
  // that the rate is unknown, not that it is 0.
  if (tally.judged() == 0) {
    object["violation_rate"] = nullptr;
    object["interval_95"] = nullptr;
  } else {
    // Both counts become double before the division, as whole numbers would give 0 for a rate
    // below 1: 2 violations in 98 judged runs give about 0.0204.
    object["violation_rate"] =
        static_cast<double>(tally.violations()) / static_cast<double>(tally.judged());
    object["interval_95"] = {{"low", wilson_lower_bound(tally.violations(), tally.judged())},
                             {"high", wilson_upper_bound(tally.violations(), tally.judged())}};
  }
  object["run_ms"] = spread_json(summary.run_ms);
  object["hook_check_ms"] = spread_json(summary.hook_check_ms);
  object["stream_read_ms"] = spread_json(summary.stream_read_ms);
  object["hook_check_started_ms"] = spread_json(summary.hook_check_started_ms);
  object["hook_check_ended_ms"] = spread_json(summary.hook_check_ended_ms);
  return object;
}

// A sweep that finished no run has shown nothing, so it does not count as exactly once even though
// it has no bad run either.
bool exactly_once(const PauseTally& all) { return all.runs > 0 && all.not_exactly_once() == 0; }

// An `indent` of -1 puts the whole document on one line, 2 spreads it out. Line breaks inside
// strings are escaped, so a record written with -1 takes exactly one line, ended by the "\n" added
// here.
std::string dumped(const Json& json, int indent) {
  // Invalid UTF-8 (in a product path, say) becomes U+FFFD instead of an exception.
  return json.dump(indent, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One column of the race window: "median / 90th percentile" per row, "-" for none, the
// medians and the percentiles each right-aligned among themselves, so that the slashes
// stand one below the other; the column's title first, all as wide as the widest.
std::vector<std::string> window_column(const std::string& title,
                                       const std::vector<const Spread*>& spreads) {
  // The widths are measured over all rows before any cell is made. Medians 3.2 and 12.5 with
  // percentiles 10.1 and 104.0 give widths 4 and 5, so the cells are " 3.2 /  10.1" and "12.5 /
  // 104.0".
  std::size_t medians = 0;
  std::size_t percentiles = 0;
  for (const Spread* spread : spreads) {
    // Rows without measurements show "-" and must not widen the numbers with their zeros.
    if (spread->count == 0) continue;
    medians = std::max(medians, one_decimal(spread->median).size());
    percentiles = std::max(percentiles, one_decimal(spread->p90).size());
  }
  std::vector<std::string> cells{title};
  for (const Spread* spread : spreads) {
    cells.push_back(spread->count == 0 ? "-"
                                       : padded(one_decimal(spread->median), medians) + " / " +
                                             padded(one_decimal(spread->p90), percentiles));
  }
  // A second width, now over whole cells, takes in the title and the "-" cells, which the number
  // widths leave out.
  std::size_t width = 0;
  for (const std::string& cell : cells) width = std::max(width, cell.size());
  for (std::string& cell : cells) cell = padded(cell, width);
  return cells;
}

}  // namespace

std::string sweep_line(const Conditions& conditions) {
  // The double braces make an object with one key; a single pair of braces would make an array of
  // two strings. "record" is set before the conditions are merged in, so it comes first on the
  // line.
  Json line = {{"record", "sweep"}};
  line.update(conditions_json(conditions));
  return dumped(line, -1);
}

// Uses the same helpers as the summary document, so for the same tally the two agree on the
// verdict and on whether the race was exercised.
std::string end_line(const std::string& ended, const PauseTally& all) {
  const Json line = {{"record", "end"},
                     {"ended", ended},
                     {"finished_runs", all.runs},
                     {"exactly_once", exactly_once(all)},
                     {"race_exercised", all.race_exercised()},
                     {"deliveries", deliveries_json(all)},
                     {"verdict", verdict_text(all)}};
  return dumped(line, -1);
}

std::string summary_document(const Conditions& conditions, const SweepEnd& end,
                             const std::vector<PauseSummary>& pauses, const PauseSummary& all) {
  Json document;
  document["conditions"] = conditions_json(conditions);
  document["planned_runs"] = end.planned_runs;
  // Taken from the tally, not from the plan, so it can be below "planned_runs" when the sweep was
  // interrupted.
  document["finished_runs"] = all.tally.runs;
  document["interrupted"] = end.interrupted;
  document["write_failed"] = end.write_failed;
  document["exactly_once"] = exactly_once(all.tally);
  document["race_exercised"] = all.tally.race_exercised();
  document["verdict"] = verdict_text(all.tally);
  // Set to an array first, so that a sweep without rows writes [] and not null.
  document["pauses"] = Json::array();
  for (const PauseSummary& pause : pauses) document["pauses"].push_back(pause_json(pause, true));
  document["all"] = pause_json(all, false);
  return dumped(document, 2);
}

std::string window_text(const std::vector<PauseSummary>& pauses) {
  std::string text = "race window, ms after the send ended (median / 90th percentile):\n";
  // These point into `pauses` instead of copying the spreads, and are used only while it lives.
  // All three get one entry per pause in the same order, which lets one row index serve every
  // column.
  std::vector<const Spread*> read;
  std::vector<const Spread*> started;
  std::vector<const Spread*> ended;
  for (const PauseSummary& pause : pauses) {
    read.push_back(&pause.stream_read_ms);
    started.push_back(&pause.hook_check_started_ms);
    ended.push_back(&pause.hook_check_ended_ms);
  }
  // A blank more before the first column's title, as the tables have it.
  const std::vector<std::string> read_cells = window_column(" stream read", read);
  const std::vector<std::string> started_cells = window_column("hook-check start", started);
  const std::vector<std::string> ended_cells = window_column("hook-check end", ended);
  // Row 0 holds the titles, so there is one row more than there are pauses and row n shows
  // pauses[n - 1].
  for (std::size_t row = 0; row <= pauses.size(); ++row) {
    std::string row_label = "pause ms";
    if (row > 0) {
      const PauseTally& tally = pauses[row - 1].tally;
      row_label = std::to_string(tally.pause.count());
      // With a nemesis the label carries the offset too, since rows may share a pause: pause 25
      // with offset 10 reads "25/10".
      if (tally.offset) row_label += "/" + std::to_string(tally.offset->count());
    }
    // Two blanks between columns.
    text += padded(row_label, 8) + "  " + read_cells[row] + "  " + started_cells[row] + "  " +
            ended_cells[row] + "\n";
  }
  return text;
}

}  // namespace race_sweep
