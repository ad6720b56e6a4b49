// The lane diagram drawn from hand-built runs: its lanes, its order, the racing pair and
// the deliveries marked, every text escaped, and the document well-formed XML.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "race_explore/report.h"
#include "race_explore/svg.h"

namespace {

using race_explore::Operation;
using race_explore::ScheduleResult;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Character data or an attribute value: no '<', and each '&' a reference.
bool well_formed_text(std::string_view text) {
  if (text.find('<') != std::string_view::npos) return false;
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at);
    const bool known = rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                       rest.starts_with("&amp;") || rest.starts_with("&quot;") ||
                       rest.starts_with("&apos;");
    if (!known) return false;
  }
  return true;
}

// Whether `document` is well-formed XML of the kind the drawing writes: an optional
// declaration, one root element, elements nested and closed, attributes quoted, texts and
// values escaped. The reason when it is not.
std::string xml_fault(const std::string& document) {
  std::vector<std::string> open;
  std::size_t at = 0;
  bool had_root = false;
  if (document.starts_with("<?xml")) at = document.find("?>") + 2;
  while (at < document.size()) {
    const std::size_t tag = document.find('<', at);
    const std::string_view between(document.data() + at,
                                   (tag == std::string::npos ? document.size() : tag) - at);
    if (!well_formed_text(between)) return "bad text before " + std::to_string(tag);
    if (open.empty() && between.find_first_not_of(" \n") != std::string_view::npos) {
      return "text outside the root";
    }
    if (tag == std::string::npos) break;
    const std::size_t end = document.find('>', tag);
    if (end == std::string::npos) return "a tag without its end";
    std::string_view inside(document.data() + tag + 1, end - tag - 1);
    if (inside.starts_with("/")) {
      if (open.empty() || open.back() != inside.substr(1))
        return "mismatched " + std::string(inside);
      open.pop_back();
    } else {
      const bool empty = inside.ends_with("/");
      if (empty) inside.remove_suffix(1);
      std::size_t name_end = 0;
      while (
          name_end < inside.size() &&
          (std::isalnum(static_cast<unsigned char>(inside[name_end])) || inside[name_end] == '-')) {
        ++name_end;
      }
      if (name_end == 0) return "a tag without a name";
      if (open.empty() && had_root) return "a second root";
      had_root = true;
      // Attributes: name="value", each separated by a space.
      for (std::string_view rest = inside.substr(name_end); !rest.empty();) {
        if (rest.front() != ' ') return "no space before an attribute";
        const std::size_t equals = rest.find("=\"");
        if (equals == std::string_view::npos) return "an attribute without a quoted value";
        const std::size_t close = rest.find('"', equals + 2);
        if (close == std::string_view::npos) return "an unclosed value";
        if (!well_formed_text(rest.substr(equals + 2, close - equals - 2))) return "bad value";
        rest.remove_prefix(close + 1);
      }
      if (!empty) open.emplace_back(inside.substr(0, name_end));
    }
    at = end + 1;
  }
  if (!open.empty()) return "unclosed " + open.back();
  return had_root ? "" : "no root";
}

Operation op(const char* process, std::size_t index, const char* call, const char* object,
             const char* detail = "-", bool delivers = false) {
  return {.process = process,
          .index = index,
          .call = call,
          .object = object,
          .detail = detail,
          .delivers = delivers};
}

// The listener reads the message, prints it and removes it; hook-check reads it after the
// removal in the baseline, before it in the violating run, where its child prints it too.
// A path of the product's holds characters that XML reserves.
const ScheduleResult baseline{
    .outcome = race_explore::Outcome::stream,
    .stream_count = 1,
    .operations = {op("L", 1, "openat", "q/m", "read"), op("L", 2, "write", "<stdout>", "5", true),
                   op("L", 3, "unlinkat", "q/m"), op("H", 1, "openat", "q/m", "read"),
                   op("H", 2, "openat", "a<&\"b'")}};
const ScheduleResult violating{
    .schedule = {{"L", 2, "H", 0}},
    .outcome = race_explore::Outcome::both,
    .stream_count = 1,
    .hook_count = 1,
    .operations = {op("L", 1, "openat", "q/m", "read"), op("H", 1, "openat", "q/m", "read"),
                   op("H/1", 1, "write", "<stdout>", "5", true), op("H", 2, "openat", "a<&\"b'"),
                   op("L", 2, "write", "<stdout>", "5", true), op("L", 3, "unlinkat", "q/m")}};

TEST(Svg, AViolationIsDrawnLaneByLaneWithItsRacingPairAndDeliveriesMarked) {
  const std::string svg = race_explore::exploration_svg("jox", baseline, &violating, 2);
  EXPECT_EQ(xml_fault(svg), "") << svg;
  EXPECT_NE(svg.find(">jox: L2&lt;H, both (stream 1, hook 1)</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">racing pair: hook-check `openat(q/m, read)` before listener "
                     "`unlinkat(q/m)`</text>"),
            std::string::npos)
      << svg;
  // A lane per process, by role: hook-check's child beside hook-check, after the listener.
  const std::size_t listener = svg.find(">listener (L)</text>");
  const std::size_t hook = svg.find(">hook-check (H)</text>");
  const std::size_t child = svg.find(">hook-check (H/1)</text>");
  ASSERT_NE(child, std::string::npos) << svg;
  EXPECT_LT(listener, hook);
  EXPECT_LT(hook, child);
  // The operations down the page in the order released, with their texts escaped.
  const std::vector<std::string> rows = {">listener `openat(q/m, read)` = 0",
                                         ">hook-check `openat(q/m, read)` = 0",
                                         ">hook-check H/1 `write(&lt;stdout&gt;, 5)` = 0",
                                         ">hook-check `openat(a&lt;&amp;&quot;b&apos;)` = 0",
                                         ">listener `write(&lt;stdout&gt;, 5)` = 0",
                                         ">listener `unlinkat(q/m)` = 0"};
  std::size_t last = 0;
  for (const std::string& row : rows) {
    const std::size_t at = svg.find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << svg;
    EXPECT_GT(at, last) << row;
    last = at;
  }
  EXPECT_EQ(svg.find("a<&"), std::string::npos);
  // Both of the pair's boxes and one arrow between them; a mark on each delivery.
  EXPECT_EQ(count(svg, "class=\"op racing\""), 2u);
  EXPECT_EQ(count(svg, "class=\"race-arrow\""), 1u);
  EXPECT_EQ(count(svg, "class=\"delivery\""), 2u);
}

// A violation in the baseline's own order has no racing pair; found first, it still comes
// after one whose pair is named, in the report and in the picture.
TEST(Svg, AViolationWithANamedPairIsShownBeforeOneWithout) {
  ScheduleResult unpaired = baseline;
  unpaired.schedule = {{"H", 2, "L", 0}};
  unpaired.outcome = race_explore::Outcome::both;
  unpaired.hook_count = 1;
  const std::vector<ScheduleResult> found{unpaired, violating};
  const std::vector<std::string> causes{race_explore::violation_cause(baseline, unpaired),
                                        race_explore::violation_cause(baseline, violating)};
  EXPECT_EQ(causes[0], race_explore::no_racing_pair);
  const auto groups = race_explore::violation_groups(found, causes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].cause, causes[1]);
  EXPECT_EQ(groups[1].cause, causes[0]);
  EXPECT_EQ(race_explore::shown_first(baseline, found), &found[1]);
  EXPECT_EQ(race_explore::shown_first(baseline, {}), nullptr);
}

// A baseline that breaks exactly-once itself is the cause of every schedule that breaks it
// the same way, whatever pair that schedule's order moved: each side's delivery and its last
// read before it, or the last operation of a side that delivered nothing.
TEST(Svg, ABaselineThatBreaksExactlyOnceIsTheCauseOfWhatBreaksItSo) {
  ScheduleResult twice = violating;
  twice.schedule = {};
  EXPECT_EQ(race_explore::violation_cause(twice, violating),
            "the baseline itself: listener `write(<stdout>)` after listener `openat(q/m, read)`; "
            "hook-check H/1 `write(<stdout>)` after hook-check `openat(q/m, read)`");
  ScheduleResult lost = baseline;
  lost.outcome = race_explore::Outcome::neither;
  lost.operations = {op("L", 1, "openat", "q/m", "read"), op("H", 1, "unlinkat", "q/m")};
  EXPECT_EQ(race_explore::baseline_cause(lost.operations),
            "the baseline itself: listener delivered nothing, its last operation listener "
            "`openat(q/m, read)`; hook-check delivered nothing, its last operation hook-check "
            "`unlinkat(q/m)`");
  // A schedule that breaks it otherwise is named by its own pair.
  EXPECT_EQ(race_explore::violation_cause(lost, violating).find(race_explore::baseline_itself),
            std::string::npos);
}

TEST(Svg, WithoutAViolationTheBaselineIsDrawnAndTheCaptionSaysSo) {
  const std::string svg = race_explore::exploration_svg("jox", baseline, nullptr, 2);
  EXPECT_EQ(xml_fault(svg), "") << svg;
  EXPECT_NE(svg.find(">jox: baseline, stream (stream 1, hook 0)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">no schedule broke exactly-once (2 schedules): the baseline is shown</text>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(count(svg, "class=\"op\""), 5u);
  EXPECT_EQ(count(svg, "class=\"op racing\""), 0u);
  EXPECT_EQ(count(svg, "race-arrow"), 0u);
  EXPECT_EQ(count(svg, "class=\"delivery\""), 1u);
  // A replay has no baseline to name a racing pair by: its caption says how the run went.
  const std::string replay = race_explore::replay_svg("jox", violating);
  EXPECT_EQ(xml_fault(replay), "") << replay;
  EXPECT_NE(replay.find(">a replay: the run broke exactly-once"), std::string::npos);
  EXPECT_EQ(count(replay, "class=\"delivery\""), 2u);
}

TEST(Svg, TextsAreEscapedAndTheProductNamedByItsFileAndFault) {
  const std::pair<std::string, std::string> cases[] = {{"plain", "plain"},
                                                       {"a<&\"b'>", "a&lt;&amp;&quot;b&apos;&gt;"},
                                                       {"tab\there", "tab\xEF\xBF\xBDhere"},
                                                       {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
                                                       {"caf\xC3\xA9", "caf\xC3\xA9"}};
  for (const auto& [text, escaped] : cases) EXPECT_EQ(race_explore::xml_text(text), escaped);
  EXPECT_EQ(race_explore::product_label({.product = "/b/jox", .fault = "check-then-act"}),
            "jox, JOX_STANDIN_FAULT=check-then-act");
  EXPECT_EQ(race_explore::product_label({.product = "/b/jox"}), "jox");
}

}  // namespace
