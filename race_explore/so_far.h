// The schedules so far: the progress line they draw on a terminal, and the report an
// interruption prints of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "race_explore/part.h"
#include "race_explore/report.h"
#include "stream_hook_race/progress_line.h"

namespace race_explore {

class SoFar {
 public:
  explicit SoFar(bool progress_shown);

  // A batch of `count` schedules begins, named `phase` on the progress line; `round`
  // when more may follow it (a round of depth 1, which the next rounds may grow).
  void begin(std::string phase, std::size_t count, bool round);
  // What the part's summary says of the whole list and the baseline, as far as it is
  // known (the schedules that follow are added to it).
  void set_part(Part part);
  // A schedule has finished, the one at `position` in the list; `cause` names its
  // violation (its racing pair or crash point), empty for none or for a replay's, which
  // has no baseline to name it by; `above` (its lines, if any) goes to standard output
  // above the progress line. Once an interruption has begun, a run it cut short is not
  // counted: its outcome is the interruption's, not the product's.
  void add(std::size_t position, const ScheduleResult& result, std::string cause,
           const std::string& above = "");
  // The end of the schedules: the progress line erased; an interruption from now on
  // prints nothing more, the program's own report being under way.
  void close();
  // The program's own report, begun at close(), is written.
  void report_written();

  // What an interruption reports: the text for standard output (how many schedules ran,
  // their table and the violations found so far) and the part they make, marked
  // interrupted, for the summary. Nothing once closed: an interruption during the
  // program's own report first waits (up to 10 s) for that report to be written.
  struct Interrupted {
    std::string text;
    Part part;
  };
  std::optional<Interrupted> interrupted();

  // The progress line's text, never `columns` wide or wider:
  //   "12 of 40 schedules at depth 1, round 2, 3 not exactly once, 0:21 elapsed, about 0:49
  //   left in this round"
  struct Line {
    std::string phase;
    std::size_t done = 0;
    std::size_t total = 0;
    std::size_t violations = 0;
    std::chrono::seconds elapsed{0};
    std::chrono::seconds batch_elapsed{0};
    bool round = false;
  };
  static std::string line_text(const Line& line, std::size_t columns);

 private:
  std::mutex lock_;
  std::condition_variable written_;
  stream_hook_race::ProgressLine progress_;
  bool closed_ = false;
  bool report_written_ = false;
  Tally tally_;
  // The schedules so far, without their operations, which the causes have been named from.
  Part part_;
  std::string phase_;
  std::size_t batch_total_ = 0;
  std::size_t batch_done_ = 0;
  bool round_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point batch_started_ = started_;
};

}  // namespace race_explore
