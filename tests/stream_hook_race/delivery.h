// How a run's counts read: each message's outcome from its token's counts on the stream
// and in hook-check's output, the run's outcome from its messages', whether the stream
// kept the order of the sends, and when the stream's watch after hook-check may end.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace stream_hook_race {

// How a run delivered the message: on the listener's stream only, through hook-check
// only, both (a duplicate), neither (lost), or the run failed before it could tell.
enum class Outcome { stream, hook, both, neither, other };

std::string_view outcome_name(Outcome outcome);

// How the counts of a message's token classify it: (1,0) stream, (0,1) hook, (0,0)
// neither, more than one in all both.
Outcome classify(std::size_t stream_count, std::size_t hook_count);

// One message of a run: its token's counts on each side, and how they classify it.
struct MessageRecord {
  std::size_t stream_count = 0;
  std::size_t hook_count = 0;
  Outcome outcome = Outcome::neither;
};

// A run's outcome: its worst message's, in the order stream, hook, both, neither from best
// to worst (a loss is worse than a duplicate; a message hook-check had to deliver shows
// the race was run). Neither for no message.
//   {stream, hook, stream} -> hook;  {both, neither} -> neither
Outcome worst_of(const std::vector<MessageRecord>& messages);

// Where the stream first showed a message: on which listener's stream (0 the first, 1 the
// one started again), and at which byte of it.
struct StreamPlace {
  unsigned listener = 0;
  std::uint64_t at = 0;
  auto operator<=>(const StreamPlace&) const = default;
};

// Whether the stream showed its messages in the order their sends ended: `places` has each
// message's place (none for one it never showed) and `send_ended_ms` when each one's send
// ended; none when it showed fewer than two.
//   places {10, 20, none}, ended {1, 2, 3} -> true;  places {20, 10}, ended {1, 2} -> false
std::optional<bool> stream_in_send_order(const std::vector<std::optional<StreamPlace>>& places,
                                         const std::vector<double>& send_ended_ms);

// Whether the stream's watch after hook-check may end, given each message's count on the
// stream and in hook-check's output: when every message shows on the stream, or when each
// one that does not was delivered by hook-check and `watch_over` (its watch has passed). A
// message that neither side delivered keeps the watch going, as one that hook-check
// delivered does before the watch is over: its listener may still stream it.
//   stream {0}, hook {1}, not over -> false;  stream {0}, hook {1}, over -> true
//   stream {1, 0}, hook {0, 0}, over -> false;  stream {1, 1}, hook {1, 0}, not over -> true
bool watch_may_end(const std::vector<std::size_t>& stream_counts,
                   const std::vector<std::size_t>& hook_counts, bool watch_over);

}  // namespace stream_hook_race
