// An exploration spread over parts: the partition of the list, its fingerprint, and the
// parts' summaries merged into the whole, or refused when they are not one exploration's.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "race_explore/json_output.h"
#include "race_explore/merge.h"
#include "race_explore/part.h"
#include "race_explore/shard.h"

namespace {

using race_explore::Outcome;
using race_explore::Part;
using race_explore::ScheduleResult;
using race_explore::Shard;

// Seven parts over lists of one, two or six schedules is tried on purpose: there are then more
// parts than schedules, some parts hold nothing, and both properties must still stand.
TEST(Shard, EveryScheduleOfTheListIsInExactlyOnePart) {
  for (const std::size_t parts : {1u, 2u, 3u, 7u}) {
    for (const std::size_t size : {1u, 2u, 6u, 20u}) {
      // One tally per list position, of the parts that claim it, and one per part, of the
      // positions it claims. The first shows gaps and overlaps, the second shows how even the
      // split is.
      std::vector<std::size_t> holders(size, 0);
      std::vector<std::size_t> share(parts, 0);
      // Parts are numbered from 1 and positions from 0, which is why the share is indexed by part
      // - 1.
      for (std::size_t part = 1; part <= parts; ++part) {
        for (std::size_t position = 0; position < size; ++position) {
          if (!Shard{part, parts}.holds(position)) continue;
          ++holders[position];
          ++share[part - 1];
        }
      }
      // A count of 0 would be a schedule that no part runs, a count of 2 one that two parts run
      // and the merge would meet twice.
      for (const std::size_t count : holders) EXPECT_EQ(count, 1u) << size << " in " << parts;
      // Balanced: no part holds more than one schedule over another.
      const auto [least, most] = std::minmax_element(share.begin(), share.end());
      // With 20 schedules in 7 parts this leaves only shares of 3 and 2: six parts of 3 and one of
      // 2. The subtraction is unsigned but cannot wrap, since the maximum is never below the
      // minimum.
      EXPECT_LE(*most - *least, 1u) << size << " in " << parts;
    }
  }
}

TEST(Shard, TextsOutsideOneToNAreRefused) {
  // An empty optional marks a text that must be refused. The refusals cover a part number of 0,
  // one above the count, a count of 0, a missing or extra field, a sign, a space, and a count of
  // 1001, which is over the accepted limit.
  const struct {
    const char* text;
    std::optional<Shard> shard;
  } cases[] = {
      {"1/1", Shard{1, 1}},     {"2/3", Shard{2, 3}},    {"3/3", Shard{3, 3}},
      {"0/3", std::nullopt},    {"4/3", std::nullopt},   {"1/0", std::nullopt},
      {"3", std::nullopt},      {"1/2/3", std::nullopt}, {"-1/3", std::nullopt},
      {"1/1001", std::nullopt}, {"/2", std::nullopt},    {"1 /2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(race_explore::parse_shard(c.text), c.shard) << c.text;
    // Only accepted texts make the round trip back to the same spelling; the test also keeps the
    // empty optional from being dereferenced.
    if (c.shard) {
      EXPECT_EQ(race_explore::shard_text(*c.shard), c.text);
    }
  }
}

TEST(Shard, TheFingerprintTellsListsOfTheSameSizeApart) {
  // The parse result is dereferenced unchecked, so each text given here has to be a valid
  // schedule.
  const auto schedule = [](const char* text) { return *race_explore::parse_schedule(text); };
  const std::vector<race_explore::Schedule> list{schedule("baseline"), schedule("L2<H1"),
                                                 schedule("H1<L")};
  const std::string fingerprint = race_explore::list_fingerprint(list);
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(race_explore::list_fingerprint(list), fingerprint);
  // The same schedules in another order must give another fingerprint, because a part names its
  // schedules by position and a position means something only in one fixed order.
  EXPECT_NE(race_explore::list_fingerprint({list[0], list[2], list[1]}), fingerprint);
  // Both lists hold the same constraints in the same sequence, once joined in a single schedule
  // and once as two schedules. The boundary between schedules must therefore count in the
  // fingerprint, not just the constraints.
  EXPECT_NE(race_explore::list_fingerprint({list[0], schedule("L2<H1,H1<L")}),
            race_explore::list_fingerprint({list[0], list[1], list[2]}));
}

// The refusal cases below search the written summary for these very values, such as the product
// path and the depth, so a change here has to be carried over to them and to the expected report.
const race_explore::Conditions conditions{.product = "/x/jox",
                                          .mode = "explore",
                                          .depth = 1,
                                          .jobs = 2,
                                          .quiet_ms = 30,
                                          .started = "2026-01-02T03:04:05.006Z"};

ScheduleResult result(const char* schedule, Outcome outcome, std::size_t stream, std::size_t hook) {
  return {.schedule = *race_explore::parse_schedule(schedule),
          .outcome = outcome,
          .stream_count = stream,
          .hook_count = hook};
}

// An exploration of six schedules: two violations through one racing pair (one in each of
// two parts), one through another, one that could not tell.
Part whole_exploration() {
  // The list size must equal the number of results below, since the merge checks each part's count
  // against its share of this size. The shard is left unset here; part_document fills it in.
  Part part{.list_size = 6,
            .fingerprint = "0123456789abcdef",
            .constraints = 5,
            .rounds = 2,
            .baseline_operations = 9,
            .baseline_outcome = Outcome::stream,
            .baseline_notes = {"a note"}};
  // Two results carry this identical text, and the report groups violations by it: they come out
  // as one entry of 2 schedules.
  const char* pair = "hook-check `openat(q/m, read)` before listener `unlinkat(q/m)`";
  // The text beside each result is its violation's cause, empty where there is no violation. The
  // last one is a message instead and is moved after the loop.
  const std::vector<std::pair<ScheduleResult, std::string>> all{
      {result("baseline", Outcome::stream, 1, 0), ""},
      {result("L2<H1", Outcome::both, 1, 1), pair},
      {result("L2<H", Outcome::hook, 0, 1), ""},
      {result("H1<L3", Outcome::both, 1, 1), pair},
      {result("H1<L", Outcome::neither, 0, 0), "listener `unlinkat(q/m)` before hook-check"},
      {result("L3<H", Outcome::other, 0, 0), "the listener did not start"},
  };
  // Positions, results and causes are parallel vectors: the same index must mean the same schedule
  // in all three.
  for (std::size_t at = 0; at < all.size(); ++at) {
    part.positions.push_back(at);
    part.results.push_back(all[at].first);
    part.causes.push_back(all[at].second);
  }
  // Copied before it is cleared. As a message the text is listed under the schedules that could
  // not tell; left among the causes it would stand for a racing pair.
  part.results[5].message = part.causes[5];
  part.causes[5].clear();
  return part;
}

// The summary of part `shard` of `whole`, as that part would write it.
std::string part_document(const Part& whole, Shard shard,
                          const race_explore::Conditions& under = conditions) {
  // Starting from a copy keeps everything the parts must agree on, and any reason for giving no
  // verdict, the same as in the whole; only the shard and the three parallel vectors are replaced.
  Part part = whole;
  part.shard = shard;
  part.positions.clear();
  part.results.clear();
  part.causes.clear();
  for (std::size_t at = 0; at < whole.positions.size(); ++at) {
    // The shard is asked about the schedule's position in the full list, not about its index in
    // this part's vectors.
    if (!shard.holds(whole.positions[at])) continue;
    part.positions.push_back(whole.positions[at]);
    part.results.push_back(whole.results[at]);
    part.causes.push_back(whole.causes[at]);
  }
  // The finishing time is fixed so that two summaries can be compared as whole texts.
  return race_explore::summary_document(under, "2026-01-02T03:05:00.000Z", part);
}

TEST(Merge, AgreeingPartsMergeIntoTheWholeExploration) {
  const Part whole = whole_exploration();
  // Six schedules do not divide evenly by four, so the last round also merges parts of unequal
  // size, two of 2 and two of 1.
  for (const std::size_t parts : {1u, 2u, 4u}) {
    std::vector<std::pair<std::string, std::string>> documents;
    // In any order.
    for (std::size_t part = parts; part >= 1; --part) {
      // Parts are added from the highest number down, so the merge has to restore the list's order
      // itself.
      documents.emplace_back("part" + std::to_string(part) + ".json",
                             part_document(whole, {part, parts}));
    }
    const auto merged = race_explore::merge_summaries(documents);
    // The refusal text is fetched only when the assertion fails, and a failure leaves the test, so
    // the fetch of the summary below always finds one.
    ASSERT_TRUE(std::holds_alternative<race_explore::Summary>(merged))
        << std::get<std::string>(merged);
    const race_explore::Summary& summary = std::get<race_explore::Summary>(merged);
    // The same report and the same summary as the whole, counts and violations alike.
    EXPECT_EQ(race_explore::part_report(summary.conditions, summary.part),
              race_explore::part_report(conditions, whole));
    // Part 1 of 1 holds every position, so its document is the whole's summary. The time must be
    // the one part_document writes, or the texts would differ.
    EXPECT_EQ(race_explore::summary_document(summary.conditions, "2026-01-02T03:05:00.000Z",
                                             summary.part),
              part_document(whole, {1, 1}));
  }
  // The 5 schedules are the 6 results less the baseline. The verdict's 3 are the two "both" and
  // the one "neither"; the "other" result counts among the 6 but is no violation.
  EXPECT_EQ(race_explore::part_report(conditions, whole),
            "race_explore: the baseline (9 operations, stream) and 5 schedules at depth 1 (5 "
            "constraints found in 2 rounds), quiet time 30 ms\n"
            "schedules  stream  hook  both  neither  other  infeasible\n"
            "        6       1     1     2        1      1           0\n"
            "verdict: not exactly once: 3 of 6 schedules delivered twice or not at all\n"
            "violations by racing pair, first found first:\n"
            "  hook-check `openat(q/m, read)` before listener `unlinkat(q/m)`\n"
            "    2 schedules (2 both); first L2<H1: stream 1, hook 1\n"
            "    replay: race_explore --replay 'L2<H1'\n"
            "  listener `unlinkat(q/m)` before hook-check\n"
            "    1 schedule (1 neither); first H1<L: stream 0, hook 0\n"
            "    replay: race_explore --replay 'H1<L'\n"
            "schedules that could not tell:\n"
            "  the listener did not start (1)\n");
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
  // Without it a text that is not found would leave the document unchanged, and the case would
  // fail later with a less telling message.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Merge, PartsOfDifferentExplorationsOrAnIncompleteSetAreRefused) {
  const Part whole = whole_exploration();
  const std::string one = part_document(whole, {1, 2});
  const std::string two = part_document(whole, {2, 2});
  // One result is dropped while the list size stays 6, which makes the part claim a share it does
  // not hold.
  Part short_part = whole;
  short_part.positions.pop_back();
  short_part.results.pop_back();
  short_part.causes.pop_back();
  race_explore::Conditions replay = conditions;
  replay.mode = "replay";
  Part untrusted = whole;
  untrusted.untrusted = "in schedule L2<H1: the product cannot be traced: ptrace refused";
  // Each case pairs named documents with the exact refusal. The first document is the reference
  // that later ones are compared to, and the names reappear in the message. The last case quotes
  // the JSON library's own exception text, so other wording there would break it.
  const struct {
    std::vector<std::pair<std::string, std::string>> documents;
    const char* message;
  } cases[] = {
      {{{"a.json", one}, {"b.json", replaced(two, "/x/jox", "/y/jox")}},
       "b.json differs from a.json in the product: /y/jox, not /x/jox"},
      {{{"a.json", one}, {"b.json", replaced(two, "0123456789abcdef", "fedcba9876543210")}},
       "b.json differs from a.json in the list's fingerprint: fedcba9876543210, not "
       "0123456789abcdef"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"depth\": 1", "\"depth\": 2")}},
       "b.json differs from a.json in the depth: 2, not 1"},
      {{{"a.json", one}, {"b.json", part_document(whole, {2, 3})}},
       "b.json differs from a.json in the number of parts: 3, not 2"},
      // Every other thing the parts must share, each the only difference.
      {{{"a.json", one},
        {"b.json", replaced(two, "\"fault\": null", "\"fault\": \"check-then-act\"")}},
       "b.json differs from a.json in the stand-in fault: check-then-act, not none"},
      {{{"a.json", one},
        {"b.json", replaced(two, "\"mode\": \"explore\"", "\"mode\": \"crash-listener\"")}},
       "b.json differs from a.json in the mode: crash-listener, not explore"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"restart\": false", "\"restart\": true")}},
       "b.json differs from a.json in the restart: yes, not no"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"quiet_ms\": 30", "\"quiet_ms\": 10")}},
       "b.json differs from a.json in the quiet time: 10 ms, not 30 ms"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"time\": \"real\"", "\"time\": \"virtual\"")}},
       "b.json differs from a.json in the clock: virtual, not real"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"schedules\": 6", "\"schedules\": 7")}},
       "b.json differs from a.json in the list's size: 7, not 6"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"constraints\": 5", "\"constraints\": 6")}},
       "b.json differs from a.json in the constraints found: 6, not 5"},
      {{{"a.json", one}, {"b.json", replaced(two, "\"rounds\": 2", "\"rounds\": 1")}},
       "b.json differs from a.json in the rounds: 1, not 2"},
      {{{"a.json", one},
        {"b.json", replaced(two, "\"baseline_operations\": 9", "\"baseline_operations\": 10")}},
       "b.json differs from a.json in the baseline's operations: 10, not 9"},
      {{{"a.json", one},
        {"b.json",
         replaced(two, "\"baseline_outcome\": \"stream\"", "\"baseline_outcome\": \"both\"")}},
       "b.json differs from a.json in the baseline's outcome: both, not stream"},
      {{{"a.json", one}}, "part 2 of 2 is missing: it is none of a.json"},
      {{{"a.json", one}, {"b.json", one}}, "b.json and a.json are both part 1 of 2"},
      {{{"a.json", part_document(short_part, {1, 1})}},
       "a.json: part 1 of 1 holds 5 schedules, not the 6 of its share"},
      {{{"a.json", part_document(whole, {1, 1}, replay)}},
       "a.json: a replay's summary, not a part of an exploration"},
      {{{"a.json", one}, {"b.json", part_document(untrusted, {2, 2})}},
       "b.json: part 2 of 2 gave no verdict: in schedule L2<H1: the product cannot be traced: "
       "ptrace refused"},
      {{{"a.json", "{}"}},
       "a.json: not a race_explore summary: [json.exception.out_of_range.403] key "
       "'conditions' not found"},
  };
  for (const auto& c : cases) {
    const auto merged = race_explore::merge_summaries(c.documents);
    // A case that merges after all ends the test here, because there would be no message to read;
    // a merely wrong message lets the remaining cases run.
    ASSERT_TRUE(std::holds_alternative<std::string>(merged)) << c.message;
    EXPECT_EQ(std::get<std::string>(merged), c.message);
  }
}

}  // namespace
