// The JSON event lines and the JUnit document of a run, and the document against its schema.
#include "selftest/race/end_to_end_fixture.h"

namespace race_end_to_end {
namespace {

// Every line of `out` read by a JSON parser.
std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  // Each pass takes the text up to the next line end: for "a\nb\n", start goes 0, 2, 4, and 4 is
  // the size. A tail without a line end is never parsed, so start stays short of the size.
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    // An empty or malformed line makes the parser throw, which fails the test.
    lines.push_back(json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  // This does not stop the caller, and empty output passes with no lines, so callers check the
  // count themselves.
  EXPECT_EQ(start, out.size()) << "the last line has no line end";
  return lines;
}

const std::vector<platform::EnvSetting> gate = {{"HARNESS_UNSTABLE", "1"}};

TEST_F(EndToEnd, JsonEventLines) {
  ProgramRun result = run("", {"-Z", "unstable-options", "--format", "json"}, gate);
  EXPECT_EQ(result.exit_code, 0);
  // The expected text stops at exec_time, whose value differs from run to run; the rest is matched
  // by pattern below.
  const std::string expected_start =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
      test_name +
      "\" }\n"
      "{ \"type\": \"test\", \"name\": \"" +
      test_name +
      "\", \"event\": \"ok\" }\n"
      "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
      "\"measured\": 0, \"filtered_out\": 0, \"exec_time\": ";
  EXPECT_EQ(result.out.substr(0, expected_start.size()), expected_start) << result.out;
  // substr throws when its start lies past the end, so the start is capped at the size: short
  // output then leaves an empty string, which the pattern refuses. regex_match must cover the
  // whole rest, so nothing may follow the closing line.
  EXPECT_TRUE(
      std::regex_match(result.out.substr(std::min(expected_start.size(), result.out.size())),
                       std::regex(R"(\d+(\.\d+)? \}\n)")))
      << result.out;
  EXPECT_EQ(json_lines(result.out).size(), 4u);

  // The same option in its other spelling, with an equals sign.
  result = run("deliver-both", {"-Z", "unstable-options", "--format=json"}, gate);
  EXPECT_EQ(result.exit_code, 101);
  // The count is asserted, not just expected, because the lines are indexed below.
  const auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[2].at("event"), "failed");
  const std::string stdout_text = lines[2].at("stdout");
  // rfind from position 0 can match only at the start, so 0 means the text begins this way.
  EXPECT_EQ(stdout_text.rfind("\nthread '" + test_name + "' (", 0), 0u) << stdout_text;
  EXPECT_NE(stdout_text.find("stream_count=1 hook_count=1"), std::string::npos);
  EXPECT_EQ(lines[3].at("event"), "failed");
  EXPECT_EQ(lines[3].at("failed"), 1);

  result = run("", {"-Z", "unstable-options", "--format", "json", "--list"}, gate);
  std::ifstream source(RACE_SOURCE_PATH);
  const std::vector<json> listing = json_lines(result.out);
  ASSERT_EQ(listing.size(), 3u) << result.out;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
  // dump() quotes and escapes the path as JSON, so a path with backslashes matches too.
  EXPECT_NE(
      result.out.find("{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" + test_name +
                      "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": " +
                      json(source_path).dump() + ", \"start_line\": "),
      std::string::npos)
      << result.out;
  // The last "{ " opens the closing object, and comparing from there to the end also shows that
  // nothing follows it.
  EXPECT_EQ(result.out.substr(result.out.rfind("{ ")),
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, "
            "\"total\": 1, "
            "\"ignored\": 0 }\n");
  // The position is where the test's name stands in its source.
  const json entry = json_lines(result.out).at(1);
  const std::string line = source_line(entry.at("start_line").get<std::size_t>());
  // Columns count from 1 and string positions from 0: column 5 is position 4.
  EXPECT_EQ(line.substr(entry.at("start_col").get<std::size_t>() - 1, test_name.size()), test_name)
      << line;
  EXPECT_EQ(entry.at("end_line"), entry.at("start_line"));
  EXPECT_EQ(entry.at("end_col").get<std::size_t>(), entry.at("start_col").get<std::size_t>() + 42);
}

TEST_F(EndToEnd, JunitDocument) {
  ProgramRun result = run("", {"-Z", "unstable-options", "--format", "junit"}, gate);
  EXPECT_EQ(result.exit_code, 0);
  // The time is written as 0, so the whole document can be compared, unlike the JSON lines.
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
            "package=\"test\" "
            "id=\"0\" errors=\"0\" failures=\"0\" tests=\"1\" skipped=\"0\" ><testcase "
            "classname=\"integration\" "
            "name=\"" +
                test_name + "\" time=\"0\"/><system-out/><system-err/></testsuite></testsuites>\n");

  result =
      run("hook-multiline,deliver-both", {"-Z", "unstable-options", "--format", "junit"}, gate);
  EXPECT_EQ(result.exit_code, 101);
  // A line end in the captured output is written as &#xA; between two CDATA sections. The output
  // starts with an empty line, hence the empty section before "thread '".
  const std::string failing_start =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
      "package=\"test\" "
      "id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" ><testcase "
      "classname=\"integration\" "
      "name=\"" +
      test_name +
      "\" time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[]]>&#xA;<![CDATA[thread '";
  EXPECT_EQ(result.out.substr(0, failing_start.size()), failing_start) << result.out;
  EXPECT_NE(result.out.find(
                "</system-out></testcase><system-out/><system-err/></testsuite></testsuites>\n"),
            std::string::npos);
  // The one line end is the document's last character, so those inside the multi-line message must
  // have been escaped.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);

  // A junit listing is the plain one.
  result = run("", {"-Z", "unstable-options", "--format", "junit", "--list"}, gate);
  EXPECT_EQ(result.out, test_name + ": test\n\n1 test, 0 benchmarks\n");
}

// xmllint is a tool of the Linux build machine, where this check runs on the same documents.
#ifndef _WIN32
TEST_F(EndToEnd, JunitDocumentsMatchTheSchema) {
  const fs::path schema = fs::path(RACE_SOURCE_ROOT) / "selftest" / "data" / "junit-10.xsd";
  // A passing run and a failing one, so that the schema sees a testcase both without and with a
  // failure element.
  for (const char* faults : {"", "hook-multiline,deliver-both"}) {
    SCOPED_TRACE(faults);
    // The exit status differs between the two runs and is checked in JunitDocument.
    const ProgramRun result = run(faults, {"-Z", "unstable-options", "--format", "junit"}, gate);
    expect_xml(result.out, records_->path(), schema);
  }
}
#endif

}  // namespace
}  // namespace race_end_to_end
