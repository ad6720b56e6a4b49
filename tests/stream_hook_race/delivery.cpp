// Reading a run's counts: outcomes, the stream's order, the end of the stream's watch.
#include "stream_hook_race/delivery.h"

#include <algorithm>
#include <utility>

namespace stream_hook_race {

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::stream: return "stream";
    case Outcome::hook: return "hook";
    case Outcome::both: return "both";
    case Outcome::neither: return "neither";
    case Outcome::other: break;
  }
  // Other leaves the switch by break, so it and any value outside the enumerators end here, and
  // each path returns a name.
  return "other";
}

Outcome classify(std::size_t stream_count, std::size_t hook_count) {
  if (stream_count + hook_count == 0) return Outcome::neither;
  // The sum decides, so two copies on one side count as a duplicate too: (2,0) gives both although
  // hook-check showed nothing.
  if (stream_count + hook_count > 1) return Outcome::both;
  return stream_count == 1 ? Outcome::stream : Outcome::hook;
}

Outcome worst_of(const std::vector<MessageRecord>& messages) {
  // The order is spelled out here instead of taken from the enumerators' values. A run that failed
  // before it could tell ranks 4, above even a lost message.
  const auto rank = [](Outcome outcome) {
    switch (outcome) {
      case Outcome::stream: return 0;
      case Outcome::hook: return 1;
      case Outcome::both: return 2;
      case Outcome::neither: return 3;
      case Outcome::other: break;
    }
    return 4;
  };
  if (messages.empty()) return Outcome::neither;
  Outcome worst = messages.front().outcome;
  for (const MessageRecord& message : messages) {
    if (rank(message.outcome) > rank(worst)) worst = message.outcome;
  }
  return worst;
}

std::optional<bool> stream_in_send_order(const std::vector<std::optional<StreamPlace>>& places,
                                         const std::vector<double>& send_ended_ms) {
  std::vector<std::pair<StreamPlace, std::size_t>> shown;
  for (std::size_t message = 0; message < places.size() && message < send_ended_ms.size();
       ++message) {
    // The message's index travels with its place, so that its send time can still be found after
    // the sort.
    if (places[message]) shown.push_back({*places[message], message});
  }
  if (shown.size() < 2) return std::nullopt;
  // Pairs sort by listener first, then byte: {0, 900} comes before {1, 5}, since the second
  // listener's stream began later.
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    // Only a strictly earlier end breaks the order; sends that ended at the same moment may show
    // either way round.
    if (send_ended_ms[shown[i].second] < send_ended_ms[shown[i - 1].second]) return false;
  }
  return true;
}

bool watch_may_end(const std::vector<std::size_t>& stream_counts,
                   const std::vector<std::size_t>& hook_counts, bool watch_over) {
  for (std::size_t message = 0; message < stream_counts.size(); ++message) {
    if (stream_counts[message] > 0) continue;
    // A message without an entry in hook_counts counts as not delivered by hook-check, which keeps
    // the watch going.
    const bool by_hook = message < hook_counts.size() && hook_counts[message] > 0;
    if (!by_hook || !watch_over) return false;
  }
  return true;
}

}  // namespace stream_hook_race
