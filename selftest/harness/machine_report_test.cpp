// JSON event lines and the XML document driven by scripted events, and their text helpers.
#include <gtest/gtest.h>

#include <cstdio>

#include "selftest/harness/captured_stream.h"

#include "harness/machine_report.h"

namespace {

using namespace harness;
using Kind = TestOutcome::Kind;

// Feeds the JSON and XML reports scripted events and compares the bytes they write with a full
// expected document; no test or benchmark of the harness is run. A scripted run makes a report
// over stream_, announces the run, passes outcomes through finish() and calls end_run() with the
// tally those outcomes filled, after which written() returns what arrived. The descriptors below
// are shared between the tests and picked for their names, kinds and positions. The text helpers
// are checked on their own, without a stream.
class MachineReportTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a stream.
  void SetUp() override { ASSERT_NE(stream_.get(), nullptr); }
  std::shared_ptr<ConsoleOut> out() {
    return std::make_shared<ConsoleOut>(stream_.get(), nullptr, false);
  }
  std::string written() const { return stream_.written(); }

  // The report gets the outcome first, so the tally it sees does not yet include this test.
  // Counting comes second also because it moves captured away. A failed assertion leaves just this
  // helper, before the count; the calling test goes on.
  void finish(ReportSink& report, RunTally& tally, const TestDescriptor& test, TestOutcome outcome,
              std::string captured = {}, std::optional<Duration> time = std::nullopt) {
    ASSERT_FALSE(report.test_finished(test, outcome, time, captured, tally));
    tally.count(test, outcome, std::move(captured));
  }
  selftest::CapturedStream stream_;
};

void no_bench(Bencher&) {}

const TestDescriptor race{.name = "stream_and_hook_check_deliver_exactly_once",
                          .source_path = "tests\\stream_hook_race.cpp",
                          .start_line = 117,
                          .start_col = 4,
                          .end_line = 117,
                          .end_col = 46,
                          .test_kind = TestKind::integration};
// The name holds a quote, a backslash followed by the letter t, a real tab and an escape
// character. In JSON the backslash is doubled before its t while the tab becomes a single \t, so
// the two stay distinct.
const TestDescriptor odd{.name = "q\"b\\t\tesc\x1b",
                         .ignore = true,
                         .ignore_message = "later",
                         .test_kind = TestKind::unit};
// The XML class name is the part before the last "::", here parser::reads; a name without one,
// such as lone, falls under root.
const TestDescriptor unit{.name = "parser::reads::flags", .test_kind = TestKind::unit};
const TestDescriptor lone{.name = "lone", .test_kind = TestKind::unit};
// A documentation test is split at " - " instead, so the "::" in Parser::new stays in the name.
const TestDescriptor doc{.name = "src/lib.cpp - Parser::new (line 12)",
                         .test_kind = TestKind::documentation};
const TestDescriptor bench{.name = "sum64", .bench_fn = &no_bench};

TEST(JsonText, EscapeByteByByte) {
  EXPECT_EQ(json_escape("q\"b\\t\tesc\x1b\x7f\b\f\r\n"),
            "q\\\"b\\\\t\\tesc\\u001b\\u007f\\b\\f\\r\\n");
  // The length is explicit because a plain literal would end at the zero byte and give an empty
  // string.
  EXPECT_EQ(json_escape(std::string("\0", 1)), "\\u0000");
  // Non-ASCII bytes pass through unchanged, even the invalid 0xFF. JsonShowOutputAndZeroTests
  // expects U+FFFD for that byte, so the replacement is not this helper's work.
  EXPECT_EQ(json_escape("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \xFF");
}

TEST(JsonText, NumbersAreShortestWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {2, "2"},
      {0.5, "0.5"},
      {0, "0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123.456, "123.456"},
      {0.59123, "0.59123"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_number(value), text) << value;
}

TEST(XmlText, CdataWrap) {
  // Each line feed leaves the section as a character reference. Between two of them the empty
  // section is dropped, as in "a\n\nb", but at either end of the text it stays. "]]>" would close
  // the section early, so it is divided: one section ends after "x]]" and the next begins with
  // ">y", which a parser joins back to "x]]>y".
  const std::pair<std::string, std::string> cases[] = {
      {"", "<![CDATA[]]>"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"\nthread", "<![CDATA[]]>&#xA;<![CDATA[thread]]>"},
      // The text's own section opener before a line feed is text, not an empty section.
      {"<![CDATA[\nx", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
      // Characters XML 1.0 cannot hold become U+FFFD; tab and CR stay.
      {"\x1b[31mred\t\r", "<![CDATA[\xEF\xBF\xBD[31mred\t\r]]>"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xFF", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
  };
  for (const auto& [text, wrapped] : cases) EXPECT_EQ(cdata_wrap(text), wrapped) << text;
  // The apostrophe may stay as it is because the report puts attribute values in double quotes.
  EXPECT_EQ(xml_attribute("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
}

TEST_F(MachineReportTest, JsonListing) {
  auto report = make_json_report(out(), false);
  ASSERT_FALSE(report->begin_listing());
  ASSERT_FALSE(report->list_entry(race, "test"));
  ASSERT_FALSE(report->list_entry(odd, "test"));
  // The totals are handed in, not counted from the entries: two were listed, yet total is 2 + 1 =
  // 3. Ignored tests are not added on top.
  ASSERT_FALSE(report->end_listing({.tests = 2, .benchmarks = 1, .ignored = 1}));
  EXPECT_EQ(
      written(),
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
      "\"stream_and_hook_check_deliver_exactly_once\", "
      "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
      "\"tests\\\\stream_hook_race.cpp\", "
      "\"start_line\": 117, \"start_col\": 4, \"end_line\": 117, \"end_col\": 46 }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"q\\\"b\\\\t\\tesc\\u001b\", "
      "\"ignore\": true, \"ignore_message\": \"later\", \"source_path\": \"\", "
      "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 1, "
      "\"total\": 3, \"ignored\": 1 }\n");
}

TEST_F(MachineReportTest, JsonRunWithEveryOutcome) {
  // The flag asks for exec_time on the test lines; with false, as in the next test, a given time
  // is left out. The suite's own exec_time is written either way.
  auto report = make_json_report(out(), true);
  RunTally tally{.total = 7, .filtered_out = 1};
  ASSERT_FALSE(report->begin_run(7, 42));
  ASSERT_FALSE(report->test_starting(race));
  // A notice, not an outcome: it is written as a "timeout" event, and the same test can still
  // pass.
  ASSERT_FALSE(report->test_slow(race));
  // show_output is unset, so the text of the pass is dropped while that of the failure below is
  // kept. The kinds of failure differ in the field they add: stdout, message or reason.
  finish(*report, tally, race, {Kind::passed}, "quiet\n", Duration(2));
  finish(*report, tally, race, {Kind::failed}, "\nthread 'x' failed\n", Duration(0.5));
  finish(*report, tally, race, {Kind::failed_with_note, "no failure"}, {}, Duration(0.25));
  finish(*report, tally, race, {Kind::time_limit_failed}, {}, Duration(1.5));
  finish(*report, tally, odd, {Kind::ignored});
  // Deviation is max - min, 13 - 10 = 3, and the throughput 512.7 is cut to 512. The second
  // benchmark sets no throughput, so its line has no mib_per_second.
  finish(*report, tally, bench,
         {Kind::benchmarked, {}, {.median = 12.5, .min = 10, .max = 13, .throughput = 512.7}});
  finish(*report, tally, bench, {Kind::benchmarked, {}, {.median = 3, .min = 3, .max = 3}});
  tally.suite_time = Duration(4.75);
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(
      written(),
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 7, \"shuffle_seed\": 42 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
      "\"stream_and_hook_check_deliver_exactly_once\" }\n"
      "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": "
      "\"stream_and_hook_check_deliver_exactly_once\" }\n"
      "{ \"type\": \"test\", \"name\": \"stream_and_hook_check_deliver_exactly_once\", \"event\": "
      "\"ok\", \"exec_time\": 2 }\n"
      "{ \"type\": \"test\", \"name\": \"stream_and_hook_check_deliver_exactly_once\", \"event\": "
      "\"failed\", \"exec_time\": 0.5, "
      "\"stdout\": \"\\nthread 'x' failed\\n\" }\n"
      "{ \"type\": \"test\", \"name\": \"stream_and_hook_check_deliver_exactly_once\", \"event\": "
      "\"failed\", \"exec_time\": 0.25, "
      "\"message\": \"no failure\" }\n"
      "{ \"type\": \"test\", \"name\": \"stream_and_hook_check_deliver_exactly_once\", \"event\": "
      "\"failed\", \"exec_time\": 1.5, "
      "\"reason\": \"time limit exceeded\" }\n"
      "{ \"type\": \"test\", \"name\": \"q\\\"b\\\\t\\tesc\\u001b\", \"event\": \"ignored\", "
      "\"message\": \"later\" }\n"
      "{ \"type\": \"bench\", \"name\": \"sum64\", \"median\": 12.5, \"deviation\": 3, "
      "\"mib_per_second\": 512 }\n"
      "{ \"type\": \"bench\", \"name\": \"sum64\", \"median\": 3, \"deviation\": 0 }\n"
      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 3, \"ignored\": 1, "
      "\"measured\": 2, "
      "\"filtered_out\": 1, \"exec_time\": 4.75 }\n");
}

TEST_F(MachineReportTest, JsonShowOutputAndZeroTests) {
  auto report = make_json_report(out(), false);
  RunTally tally{.show_output = true};
  // test_count repeats the number announced here, 0, while the closing counts come from the tally,
  // which holds one pass.
  ASSERT_FALSE(report->begin_run(0, std::nullopt));
  finish(*report, tally, lone, {Kind::passed}, "said \xFF\n", Duration(1));
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 0 }\n"
            "{ \"type\": \"test\", \"name\": \"lone\", \"event\": \"ok\", \"stdout\": \"said "
            "\xEF\xBF\xBD\\n\" }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": "
            "0, \"measured\": 0, "
            "\"filtered_out\": 0, \"exec_time\": 0 }\n");
}

TEST_F(MachineReportTest, XmlDocumentForEveryOutcome) {
  auto report = make_xml_report(out());
  // The counts of failures and skips stand in the opening tag, ahead of the cases, so the document
  // needs the whole run before it can be written. The ignored test raises skipped to 1 but gets no
  // testcase of its own.
  RunTally tally{.total = 8, .show_output = true};
  ASSERT_FALSE(report->begin_run(8, std::nullopt));
  finish(*report, tally, race, {Kind::passed}, {}, Duration(2));
  finish(*report, tally, unit, {Kind::passed}, "out\n");
  finish(*report, tally, lone, {Kind::failed}, "\nthread 'lone' failed:\nboom");
  finish(*report, tally, doc, {Kind::failed_with_note, "did not \"fail\""});
  finish(*report, tally, lone, {Kind::failed});
  // Text captured from a test over its time limit is left out, even with show_output set.
  finish(*report, tally, race, {Kind::time_limit_failed}, "hidden");
  finish(*report, tally, odd, {Kind::ignored});
  // The time of a benchmark's case is sum, 100.5, not the median.
  finish(*report, tally, bench,
         {Kind::benchmarked, {}, {.median = 2, .min = 1, .max = 3, .sum = 100.5}});
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(
      written(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>"
      "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"4\" tests=\"8\" "
      "skipped=\"1\" >"
      "<testcase classname=\"integration\" name=\"stream_and_hook_check_deliver_exactly_once\" "
      "time=\"2\"/>"
      "<testcase classname=\"parser::reads\" name=\"flags\" "
      "time=\"0\"><system-out><![CDATA[out]]>&#xA;<![CDATA[]]></system-out></testcase>"
      "<testcase classname=\"root\" name=\"lone\" time=\"0\"><failure type=\"assert\"/>"
      "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'lone' "
      "failed:]]>&#xA;<![CDATA[boom]]></system-out></testcase>"
      "<testcase classname=\"src/lib.cpp\" name=\"Parser::new (line 12)\" time=\"0\">"
      "<failure message=\"did not &quot;fail&quot;\" type=\"assert\"/></testcase>"
      "<testcase classname=\"root\" name=\"lone\" time=\"0\"><failure type=\"assert\"/></testcase>"
      "<testcase classname=\"integration\" name=\"stream_and_hook_check_deliver_exactly_once\" "
      "time=\"0\">"
      "<failure type=\"timeout\"/></testcase>"
      "<testcase classname=\"benchmark::unknown\" name=\"sum64\" time=\"100.5\" />"
      "<system-out/><system-err/></testsuite></testsuites>\n");
}

TEST_F(MachineReportTest, XmlZeroTestsAndHiddenPassingOutput) {
  auto report = make_xml_report(out());
  // filtered_out has no place in the XML document, so the 3 must leave no trace in it.
  RunTally tally{.total = 1, .filtered_out = 3};
  ASSERT_FALSE(report->begin_run(1, std::nullopt));
  finish(*report, tally, lone, {Kind::passed}, "not shown\n");
  EXPECT_FALSE(report->end_run(tally));
  EXPECT_EQ(written(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>"
            "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" "
            "tests=\"1\" skipped=\"0\" >"
            "<testcase classname=\"root\" name=\"lone\" time=\"0\"/>"
            "<system-out/><system-err/></testsuite></testsuites>\n");
}

}  // namespace
