// The tally of the runs at one pause (and offset) and of their messages, and the Wilson
// score bounds on a violation rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "race_sweep/outcome.h"

namespace race_sweep {

// Messages by how each was delivered, and by which side delivered each (a message counts
// for a side that delivered it at least once: a duplicate of both sides counts for both).
struct MessageTally {
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t delivered_by_stream = 0;
  std::size_t delivered_by_hook = 0;

  // Counts a message by its counts; or, by its outcome alone, one that each side delivered
  // once at most (both: once on each side).
  void count(const MessageRecord& message);
  void count(Outcome outcome);
  MessageTally& operator+=(const MessageTally& more);
  std::size_t messages() const { return stream + hook + both + neither; }
  std::size_t violations() const { return both + neither; }
};

// The runs at one pause (and nemesis offset), by outcome; the messages of those that could
// tell, by outcome; and of those runs whose stream showed two messages or more, how many
// showed them in the order their sends ended.
struct PauseTally {
  std::chrono::milliseconds pause{0};
  std::optional<std::chrono::milliseconds> offset;
  std::size_t runs = 0;
  std::size_t stream = 0;
  std::size_t hook = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t other = 0;
  MessageTally messages;
  std::size_t in_send_order = 0;
  std::size_t out_of_send_order = 0;

  // Counts a run of one message by its outcome, or a run with its messages and their order.
  void count(Outcome outcome);
  void count(const RunRecord& run);
  // Runs that broke the guarantee, and runs that could tell whether it held.
  std::size_t violations() const { return both + neither; }
  std::size_t judged() const { return runs - other; }
  // Runs that did not deliver exactly once: broken, or unable to tell.
  std::size_t not_exactly_once() const { return runs - stream - hook; }
  // Whether each side delivered a message in a run that could tell: only then was the race
  // between them run.
  bool race_exercised() const {
    return messages.delivered_by_stream > 0 && messages.delivered_by_hook > 0;
  }

 private:
  void count_run(Outcome outcome);
};

// The runs at all pauses together (its pause is 0).
PauseTally sum_of(const std::vector<PauseTally>& tallies);

// The upper end of the Wilson score interval for `successes` out of `trials` at the
// normal quantile `z` (1.96 for 95%, two-sided); 1 for no trials.
//   (0, 600) -> 0.00636;  (5, 100) -> 0.1118;  (10, 10) -> 1
double wilson_upper_bound(std::size_t successes, std::size_t trials, double z = 1.959963984540054);

// The lower end of the same interval; 0 for no trials.
//   (5, 5) -> 0.566;  (0, 100) -> 0;  (50, 100) -> 0.4038
double wilson_lower_bound(std::size_t successes, std::size_t trials, double z = 1.959963984540054);

}  // namespace race_sweep
