// Outcome names, counting runs, and the Wilson score bound.
#include "race_sweep/outcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace race_sweep {

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::stream: return "stream";
    case Outcome::hook: return "hook";
    case Outcome::both: return "both";
    case Outcome::neither: return "neither";
    case Outcome::other: break;
  }
  return "other";
}

std::string utc_text(std::chrono::sys_seconds time, unsigned milliseconds) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03uZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()), milliseconds % 1000);
  return text;
}

std::string nemesis_name(const Nemesis& nemesis) {
  switch (nemesis.kind) {
    case Nemesis::Kind::pause_listener:
      return "pause-listener:" + std::to_string(nemesis.pause_for.count());
    case Nemesis::Kind::kill_listener: return "kill-listener";
    case Nemesis::Kind::restart_listener: return "restart-listener";
    case Nemesis::Kind::kill_hook_check: return "kill-hook-check";
    case Nemesis::Kind::none: break;
  }
  return "none";
}

Outcome classify(std::size_t stream_count, std::size_t hook_count) {
  if (stream_count + hook_count == 0) return Outcome::neither;
  if (stream_count + hook_count > 1) return Outcome::both;
  return stream_count == 1 ? Outcome::stream : Outcome::hook;
}

std::string utc_now_text() {
  const platform::WallTime now = platform::wall_clock_now();
  return utc_text(std::chrono::sys_seconds(std::chrono::seconds(now.seconds)),
                  now.nanoseconds / 1'000'000);
}

Outcome worst_of(const std::vector<MessageRecord>& messages) {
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
    if (places[message]) shown.push_back({*places[message], message});
  }
  if (shown.size() < 2) return std::nullopt;
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    if (send_ended_ms[shown[i].second] < send_ended_ms[shown[i - 1].second]) return false;
  }
  return true;
}

std::string reason_of_any_run(std::string message, const RunNames& names) {
  const auto write_as = [&message](const std::string& name, std::string_view placeholder) {
    if (name.empty()) return;
    for (std::size_t at = message.find(name); at != std::string::npos;
         at = message.find(name, at + placeholder.size())) {
      message.replace(at, name.size(), placeholder);
    }
  };
  // The home first: the listener's folder lies in it.
  for (const std::string& home : names.home) write_as(home, "<home>");
  write_as(names.listener, "<listener>");
  for (const std::string& token : names.tokens) write_as(token, "<token>");
  return message;
}

bool watch_may_end(const std::vector<std::size_t>& stream_counts,
                   const std::vector<std::size_t>& hook_counts, bool watch_over) {
  for (std::size_t message = 0; message < stream_counts.size(); ++message) {
    if (stream_counts[message] > 0) continue;
    const bool by_hook = message < hook_counts.size() && hook_counts[message] > 0;
    if (!by_hook || !watch_over) return false;
  }
  return true;
}

namespace {

// One more of `outcome` in a tally that counts stream, hook, both and neither; `other`
// counts in none of them.
template <typename Tally>
void count_delivery(Tally& tally, Outcome outcome) {
  switch (outcome) {
    case Outcome::stream: ++tally.stream; break;
    case Outcome::hook: ++tally.hook; break;
    case Outcome::both: ++tally.both; break;
    case Outcome::neither: ++tally.neither; break;
    case Outcome::other: break;
  }
}

}  // namespace

void MessageTally::count(const MessageRecord& message) {
  count_delivery(*this, message.outcome);
  if (message.stream_count > 0) ++delivered_by_stream;
  if (message.hook_count > 0) ++delivered_by_hook;
}

void MessageTally::count(Outcome outcome) {
  count(MessageRecord{.stream_count = outcome == Outcome::stream || outcome == Outcome::both,
                      .hook_count = outcome == Outcome::hook || outcome == Outcome::both,
                      .outcome = outcome});
}

MessageTally& MessageTally::operator+=(const MessageTally& more) {
  stream += more.stream;
  hook += more.hook;
  both += more.both;
  neither += more.neither;
  delivered_by_stream += more.delivered_by_stream;
  delivered_by_hook += more.delivered_by_hook;
  return *this;
}

void PauseTally::count_run(Outcome outcome) {
  ++runs;
  if (outcome == Outcome::other) ++other;
  count_delivery(*this, outcome);
}

void PauseTally::count(Outcome outcome) {
  count_run(outcome);
  messages.count(outcome);
}

void PauseTally::count(const RunRecord& run) {
  count_run(run.outcome);
  if (run.outcome == Outcome::other) return;
  for (const MessageRecord& message : run.messages) messages.count(message);
  if (run.stream_in_send_order) ++(*run.stream_in_send_order ? in_send_order : out_of_send_order);
}

PauseTally sum_of(const std::vector<PauseTally>& tallies) {
  PauseTally all;
  for (const PauseTally& tally : tallies) {
    all.runs += tally.runs;
    all.stream += tally.stream;
    all.hook += tally.hook;
    all.both += tally.both;
    all.neither += tally.neither;
    all.other += tally.other;
    all.messages += tally.messages;
    all.in_send_order += tally.in_send_order;
    all.out_of_send_order += tally.out_of_send_order;
  }
  return all;
}

namespace {

// The centre of the Wilson score interval and its half width, both already divided by
// 1 + z^2/n.
std::pair<double, double> wilson_interval(std::size_t successes, std::size_t trials, double z) {
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = z * z;
  const double scale = 1 + z2 / n;
  return {(p + z2 / (2 * n)) / scale, z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / scale};
}

}  // namespace

double wilson_upper_bound(std::size_t successes, std::size_t trials, double z) {
  if (trials == 0) return 1.0;
  const auto [centre, spread] = wilson_interval(successes, trials, z);
  return std::min(1.0, centre + spread);
}

double wilson_lower_bound(std::size_t successes, std::size_t trials, double z) {
  if (trials == 0 || successes == 0) return 0.0;
  const auto [centre, spread] = wilson_interval(successes, trials, z);
  return std::max(0.0, centre - spread);
}

}  // namespace race_sweep
