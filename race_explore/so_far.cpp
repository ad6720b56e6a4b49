// The progress line and the interrupted report.
#include "race_explore/so_far.h"

#include <cstdio>
#include <utility>

#include "platform/interrupt.h"

namespace race_explore {
namespace {

// The cast drops the fraction, so 1.9 seconds count as 1, and the steady clock keeps a change of
// the machine's date out of the figure.
std::chrono::seconds seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

SoFar::SoFar(bool progress_shown) : progress_(progress_shown) {}

// Only the batch's own count and clock start again: the tally, the kept results and started_ run
// on, so violations and elapsed time on the line cover all batches. Nothing is drawn until the
// next add().
void SoFar::begin(std::string phase, std::size_t count, bool round) {
  std::lock_guard<std::mutex> guard(lock_);
  phase_ = std::move(phase);
  round_ = round;
  batch_total_ = count;
  batch_done_ = 0;
  batch_started_ = std::chrono::steady_clock::now();
}

void SoFar::add(const ScheduleResult& result, std::string cause, const std::string& above) {
  if (platform::interruption_begun()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Tested under the lock, since close() or interrupted_text() may have taken it first; a result
  // that comes after either is dropped.
  if (closed_) return;
  // The progress line goes first, so that these lines don't run into it, and they are flushed
  // before show() draws it again.
  if (!above.empty()) {
    progress_.erase();
    std::fwrite(above.data(), 1, above.size(), stdout);
    std::fflush(stdout);
  }
  tally_.count(result);
  // results_ and causes_ grow together: the same position in both is the same schedule, which
  // violation_groups() is given them for.
  results_.push_back(result);
  results_.back().operations.clear();
  causes_.push_back(std::move(cause));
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

std::string SoFar::interrupted_text() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return "";
  // Closing under the same lock makes a second call return nothing and stops a later add() from
  // drawing over the report.
  closed_ = true;
  progress_.erase();
  std::string text = "\nrace_explore: interrupted after " + std::to_string(tally_.schedules) +
                     (tally_.schedules == 1 ? " schedule\n" : " schedules\n") + table_text(tally_);
  text += violations_text(violation_groups(results_, causes_));
  return text;
}

std::string SoFar::line_text(const Line& line, std::size_t columns) {
  std::vector<std::string> pieces{std::to_string(line.done) + " of " + std::to_string(line.total) +
                                      " schedules" + (line.phase.empty() ? "" : " " + line.phase),
                                  std::to_string(line.violations) + " not exactly once",
                                  stream_hook_race::clock_text(line.elapsed) + " elapsed"};
  const std::string left =
      stream_hook_race::time_left_text(line.done, line.total, line.batch_elapsed);
  // With no estimate the piece is left out altogether, so no empty piece reaches fit_line().
  if (!left.empty()) pieces.push_back(left + (line.round ? " in this round" : ""));
  return stream_hook_race::fit_line(pieces, columns);
}

}  // namespace race_explore
