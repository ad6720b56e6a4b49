// What race_explore records for a program to read: a JSON line per schedule (after one
// with the exploration's conditions, and before one with its end), and the summary
// document. Their schemas are race_explore/schema/schedule.schema.json (each line) and
// summary.schema.json.
#pragma once

#include <string>
#include <vector>

#include "race_explore/report.h"
#include "race_explore/traced_run.h"

namespace race_explore {

struct Part;

// What the exploration ran under.
struct Conditions {
  std::string product;
  // JOX_STANDIN_FAULT, when set.
  std::string fault;
  std::string mode;  // "explore", "crash-listener" or "replay"
  // Whether a new listener is started after each crash point.
  bool restart = false;
  std::size_t depth = 1;
  std::size_t jobs = 1;
  long long quiet_ms = 30;
  // The clock the products ran under: "real" or "virtual".
  std::string time = "real";
  std::string started;
};

// The first line, with its line end:
//   {"record":"exploration","product":"/x/jox","fault":null,"mode":"explore","restart":false,
//    "depth":1,...}
std::string conditions_line(const Conditions& conditions);

// One schedule, with its line end:
//   {"record":"schedule","schedule":"L18<H","outcome":"both","stream_count":1,...,
//   "operations":[{"process":"L","index":1,"call":"mkdir","object":".qev",...}]}
std::string schedule_line(const ScheduleResult& result);

// The last line, once every schedule has run, with its line end:
//   {"record":"end","ended":"2026-12-17T23:40:00.000Z","exactly_once":false,"verdict":"..."}
// With `untrusted` (why the runs give no verdict: replay_check.h), never exactly once, and
// the verdict "no verdict: " and why.
std::string end_line(const std::string& ended, const Tally& tally, const std::string& untrusted);

// The summary document, with its line end: the conditions, the counts by outcome, the
// verdict, and each violation's racing pair (or crash point) with its schedules, its first
// schedule and the command that replays it; and what a merge of parts needs: which part,
// the list's size and fingerprint, and each of the part's schedules with its place in the
// list, its outcome, counts and cause. With the part's `untrusted` (why its runs give no
// verdict), never exactly once, and the verdict "no verdict: " and why.
std::string summary_document(const Conditions& conditions, const std::string& ended,
                             const Part& part);

}  // namespace race_explore
