// The progress line and the interrupted report.
#include "race_explore/so_far.h"

#include <cstdio>
#include <utility>

#include "platform/interrupt.h"

namespace race_explore {
namespace {

// Collects finished schedules into a tally and a part, redraws the progress line after each, and
// turns what has been collected into a report when an interruption comes. A single mutex guards
// all of that state, since results and an interruption may arrive on different threads. Whichever
// of close() and interrupted() runs first sets closed_, and from then on add() drops what it is
// given. An interruption that finds it set prints nothing and only waits for report_written().
std::chrono::seconds seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

SoFar::SoFar(bool progress_shown) : progress_(progress_shown) {}

// Only the batch's counters and clock restart here; tally_ and started_ run on, so the line's
// violations and elapsed time cover every batch while "done of total" covers the current one.
void SoFar::begin(std::string phase, std::size_t count, bool round) {
  std::lock_guard<std::mutex> guard(lock_);
  phase_ = std::move(phase);
  round_ = round;
  batch_total_ = count;
  batch_done_ = 0;
  batch_started_ = std::chrono::steady_clock::now();
}

void SoFar::set_part(Part part) {
  std::lock_guard<std::mutex> guard(lock_);
  // The three lists gathered by add() are moved into the new part before it replaces part_;
  // without this, a later summary would discard the schedules already counted.
  part.positions = std::move(part_.positions);
  part.results = std::move(part_.results);
  part.causes = std::move(part_.causes);
  part_ = std::move(part);
}

void SoFar::add(std::size_t position, const ScheduleResult& result, std::string cause,
                const std::string& above) {
  if (platform::interruption_begun()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Tested under the lock, so a run that ends late can neither redraw the erased line nor change a
  // part already reported.
  if (closed_) return;
  if (!above.empty()) {
    progress_.erase();
    std::fwrite(above.data(), 1, above.size(), stdout);
    std::fflush(stdout);
  }
  tally_.count(result);
  part_.positions.push_back(position);
  part_.results.push_back(result);
  // Only the stored copy loses its operations, which keeps memory small over a long list; the
  // three lists grow together, so index i means the same schedule in each.
  part_.results.back().operations.clear();
  part_.causes.push_back(std::move(cause));
  ++batch_done_;
  progress_.show(line_text({.phase = phase_,
                            .done = batch_done_,
                            .total = batch_total_,
                            .violations = tally_.violations(),
                            .elapsed = seconds_since(started_),
                            .batch_elapsed = seconds_since(batch_started_),
                            .round = round_},
                           stream_hook_race::ProgressLine::columns()));
}

void SoFar::close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  progress_.erase();
}

void SoFar::report_written() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    report_written_ = true;
  }
  // Notified after the lock is released, so the woken waiter can take it at once. The flag covers
  // a report written before the wait began.
  written_.notify_all();
}

std::optional<SoFar::Interrupted> SoFar::interrupted() {
  std::unique_lock<std::mutex> guard(lock_);
  if (closed_) {
    // The process ends once the clean-ups are done: a report half written would be lost.
    written_.wait_for(guard, std::chrono::seconds(10), [this] { return report_written_; });
    return std::nullopt;
  }
  closed_ = true;
  progress_.erase();
  Part part = part_;
  part.interrupted = true;
  // A violation found is one whatever the schedules not run would show; without one,
  // the schedules that ran show nothing of those that did not.
  if (part.untrusted.empty() && tally_.violations() == 0) {
    // With 12 run of a list of 40 this gives "interrupted after 12 of 40 schedules"; with 1 run
    // and list_size 0, "interrupted after 1 schedule". A reason already set is kept.
    part.untrusted = "interrupted after " + std::to_string(tally_.schedules) +
                     (part.list_size > 0 ? " of " + std::to_string(part.list_size) : "") +
                     (tally_.schedules == 1 && part.list_size == 0 ? " schedule" : " schedules");
  }
  std::string text = "\nrace_explore: interrupted after " + std::to_string(tally_.schedules) +
                     (tally_.schedules == 1 ? " schedule\n" : " schedules\n") +
                     table_text(tally_, part.untrusted);
  text += violations_text(violation_groups(part.results, part.causes));
  return Interrupted{std::move(text), std::move(part)};
}

std::string SoFar::line_text(const Line& line, std::size_t columns) {
  std::vector<std::string> pieces{std::to_string(line.done) + " of " + std::to_string(line.total) +
                                      " schedules" + (line.phase.empty() ? "" : " " + line.phase),
                                  std::to_string(line.violations) + " not exactly once",
                                  stream_hook_race::clock_text(line.elapsed) + " elapsed"};
  const std::string left =
      stream_hook_race::time_left_text(line.done, line.total, line.batch_elapsed);
  // An empty estimate adds no piece, so the line then ends with the elapsed time.
  if (!left.empty()) pieces.push_back(left + (line.round ? " in this round" : ""));
  return stream_hook_race::fit_line(pieces, columns);
}

}  // namespace race_explore
