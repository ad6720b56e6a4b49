// An exploration as one part of it counts it: what every part computes alike (the list of
// schedules, the baseline), and the part's own schedules. An unsharded exploration is part
// 1 of 1, and the parts of one merge into it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "race_explore/json_output.h"
#include "race_explore/report.h"
#include "race_explore/shard.h"
#include "race_explore/traced_run.h"

namespace race_explore {

struct Part {
  Shard shard;
  // The whole list (the baseline, then the schedules in the order tried): its size and
  // fingerprint, and how many constraints were found in how many rounds.
  std::size_t list_size = 0;
  std::string fingerprint;
  std::size_t constraints = 0;
  std::size_t rounds = 0;
  // The baseline's operation count, outcome and tracers' notes.
  std::size_t baseline_operations = 0;
  Outcome baseline_outcome = Outcome::other;
  std::vector<std::string> baseline_notes;
  // The part's schedules in the list's order: each one's place in the list, its result
  // (the operations may be left out: the causes are named already), and a violation's cause
  // (empty for any other schedule, and for a replay's, which has no baseline to name it by).
  std::vector<std::size_t> positions;
  std::vector<ScheduleResult> results;
  std::vector<std::string> causes;
  // Whether an interruption ended the part before all its schedules had run.
  bool interrupted = false;
  // Why the part's runs give no verdict (a run the tracers could not control, a violation
  // that did not replay: replay_check.h); empty when they can be trusted.
  std::string untrusted;
};

// The part's schedules by outcome.
Tally part_tally(const Part& part);

// What an exploration prints on stdout for `part`: the line with the baseline and the
// list, for one part of several a line that says which, then the table and verdict of the
// part's schedules, its violations by cause and the reasons of those that could not tell.
std::string part_report(const Conditions& conditions, const Part& part);

// The baseline's notes, a line each:  "note: ...\n"
std::string notes_text(const Part& part);

}  // namespace race_explore
