// race_sweep's command line: decimal numbers only, lists without gaps or repeats, each
// option once, and errors that name the value and what was expected.
#include "race_sweep/command_line.h"

#include <gtest/gtest.h>

namespace {

using race_sweep::CommandLineExit;
using race_sweep::parse_command_line;
using race_sweep::Settings;

// Checks how parse_command_line turns a list of words into either Settings or a CommandLineExit
// with a status and a text. Accepted lines go through settings_of, which records a failure and
// hands back default Settings when the parser gives an exit instead, so the checks after it still
// run. Refused lines call the parser directly and assert that the exit is held before std::get
// reads it, because std::get throws on the wrong alternative. The tests share no state, and each
// call passes /opt/jox, which the help text must show as the product.
Settings settings_of(const std::vector<std::string>& arguments) {
  auto parsed = parse_command_line(arguments, "/opt/jox");
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    ADD_FAILURE() << exit->text;
    return {};
  }
  return std::get<Settings>(parsed);
}

TEST(SweepCommandLine, ReadsNumbersInDecimalOnly) {
  // An empty list of words is valid and gives the defaults, which the later checks in this test
  // compare with.
  const Settings defaults = settings_of({});
  EXPECT_EQ(defaults.runs, 100u);
  EXPECT_EQ(defaults.pauses, (std::vector<long long>{0, 10, 25, 50, 100, 200}));
  EXPECT_EQ(defaults.jobs, 1u);
  EXPECT_FALSE(defaults.settle.ready);
  EXPECT_EQ(defaults.settle.wait, std::chrono::milliseconds(500));
  // Leading zeros catch a parser that guesses the base: 010 read as octal would be 8, and here it
  // must be 10. The words also mix both spellings, the value as its own word and the value after
  // an equals sign.
  const Settings read =
      settings_of({"--runs", "010", "--pauses", "010,0,60000", "--jobs=02", "--json", "a", "--svg",
                   "b", "--settle", "0250", "--summary", "-"});
  EXPECT_EQ(read.runs, 10u);
  EXPECT_EQ(read.pauses, (std::vector<long long>{10, 0, 60000}));
  EXPECT_EQ(read.jobs, 2u);
  EXPECT_EQ(read.json_path, "a");
  EXPECT_EQ(read.svg_path, "b");
  EXPECT_EQ(read.summary_path, "-");
  // A number after --settle sets the wait and leaves ready false; the word ready is the other
  // form.
  EXPECT_FALSE(read.settle.ready);
  EXPECT_EQ(read.settle.wait, std::chrono::milliseconds(250));
  EXPECT_TRUE(settings_of({"--settle", "ready"}).settle.ready);
  EXPECT_TRUE(defaults.offsets.empty());
  // The number inside the nemesis value follows the same decimal rule: 050 is 50 ms, not the 40
  // that octal would give.
  const Settings nemesis = settings_of({"--nemesis", "pause-listener:050", "--offsets", "0,100"});
  EXPECT_EQ(nemesis.nemesis.kind, race_sweep::Nemesis::Kind::pause_listener);
  EXPECT_EQ(nemesis.nemesis.pause_for, std::chrono::milliseconds(50));
  EXPECT_EQ(nemesis.offsets, (std::vector<long long>{0, 100}));
  const Settings killed = settings_of({"--nemesis", "kill-listener"});
  EXPECT_EQ(killed.nemesis.kind, race_sweep::Nemesis::Kind::kill_listener);
  // With a nemesis and no --offsets the list becomes a single 0, while without a nemesis it stays
  // empty, as the defaults show above.
  EXPECT_EQ(killed.offsets, (std::vector<long long>{0}));
  EXPECT_EQ(settings_of({"--nemesis", "restart-listener"}).nemesis.kind,
            race_sweep::Nemesis::Kind::restart_listener);
  EXPECT_EQ(settings_of({"--nemesis", "kill-hook-check"}).nemesis.kind,
            race_sweep::Nemesis::Kind::kill_hook_check);
  EXPECT_EQ(defaults.messages, 1u);
  EXPECT_EQ(defaults.senders, 1u);
  // 020 must be 20, not 16. Four senders are accepted here because there are at least as many
  // messages.
  const Settings workload = settings_of({"--messages", "020", "--senders", "4"});
  EXPECT_EQ(workload.messages, 20u);
  EXPECT_EQ(workload.senders, 4u);
  // The stream is watched for a message hook-check delivered as long as it is polled,
  // unless a shorter watch is asked for.
  EXPECT_EQ(defaults.watch, std::chrono::milliseconds(2000));
  // Zero is a legal watch. The range ends at 2000 ms, so the default is also the longest watch
  // that can be asked for.
  EXPECT_EQ(settings_of({"--watch", "0"}).watch, std::chrono::milliseconds(0));
  EXPECT_EQ(settings_of({"--watch=0250"}).watch, std::chrono::milliseconds(250));
}

// A value that starts with a slash is a path on every platform, never an option of the
// Windows style.
TEST(SweepCommandLine, ReadsAPathThatStartsWithASlash) {
  // Each path is a word of its own after its option, the form in which a parser that takes a
  // leading slash for an option would misread it.
  const Settings read = settings_of(
      {"--summary", "/srv/out/summary.json", "--json", "/srv/out/r", "--svg", "/s.svg"});
  EXPECT_EQ(read.summary_path, "/srv/out/summary.json");
  EXPECT_EQ(read.json_path, "/srv/out/r");
  EXPECT_EQ(read.svg_path, "/s.svg");
  // And one that names no option is still refused as a stray word.
  auto parsed = parse_command_line({"/runs"}, "/opt/jox");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
  EXPECT_EQ(std::get<CommandLineExit>(parsed).status, 2);
}

TEST(SweepCommandLine, RefusesWhatItCannotReadAndSaysWhy) {
  // Each row holds the words and the expected message without the program's prefix and newline,
  // which the loop adds. In "08,x" the error names x, so 08 has passed as 8. "5,05" is a repeat
  // because items are compared as numbers, not as text. 65 senders for 100 messages can only break
  // the limit of 64, and 2 senders alone fail because --messages defaults to 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--runs", "abc"}, "--runs: 'abc' is not a whole number from 1 to 1000000"},
      {{"--runs", "0x10"}, "--runs: '0x10' is not a whole number from 1 to 1000000"},
      {{"--runs", "0"}, "--runs: '0' is not a whole number from 1 to 1000000"},
      {{"--runs", "-5"}, "--runs: '-5' is not a whole number from 1 to 1000000"},
      {{"--runs", "1000001"}, "--runs: '1000001' is not a whole number from 1 to 1000000"},
      {{"--jobs", "65"}, "--jobs: '65' is not a whole number from 1 to 64"},
      {{"--pauses", "08,x"}, "--pauses: 'x' is not a whole number of ms from 0 to 60000"},
      {{"--pauses", "5, 10"}, "--pauses: ' 10' is not a whole number of ms from 0 to 60000"},
      {{"--pauses", "60001"}, "--pauses: '60001' is not a whole number of ms from 0 to 60000"},
      {{"--pauses", "5,,10"},
       "--pauses: '5,,10' has an empty item; expected pauses in ms from 0 to 60000, separated "
       "by commas"},
      {{"--pauses", "5,"},
       "--pauses: '5,' has an empty item; expected pauses in ms from 0 to 60000, separated by "
       "commas"},
      {{"--pauses="},
       "--pauses: the list is empty; expected pauses in ms from 0 to 60000, separated by commas"},
      {{"--pauses", "5,05"}, "--pauses: 5 is given twice"},
      {{"--json", "same", "--svg", "same"}, "--json and --svg name the same file, same"},
      {{"--svg="}, "--svg needs a file name"},
      {{"--summary", "s", "--json", "s"}, "--json and --summary name the same file, s"},
      {{"--json", "-", "--summary", "-"}, "--json and --summary both name standard output"},
      {{"--settle", "soon"},
       "--settle: 'soon' is neither ready nor a whole number of ms from 0 to 60000"},
      {{"--settle", "60001"},
       "--settle: '60001' is neither ready nor a whole number of ms from 0 to 60000"},
      {{"--offsets", "5"}, "--offsets needs --nemesis"},
      {{"--messages", "0"}, "--messages: '0' is not a whole number from 1 to 10000"},
      {{"--messages", "10001"}, "--messages: '10001' is not a whole number from 1 to 10000"},
      {{"--senders", "65", "--messages", "100"},
       "--senders: '65' is not a whole number from 1 to 64"},
      {{"--senders", "2"},
       "--senders: 2 senders for 1 message; expected no more senders than --messages"},
      {{"--messages", "3", "--senders", "4"},
       "--senders: 4 senders for 3 messages; expected no more senders than --messages"},
      {{"--nemesis", "explode"},
       "--nemesis: 'explode' is not a nemesis; expected pause-listener:MS, kill-listener, "
       "restart-listener or kill-hook-check"},
      {{"--nemesis", "pause-listener:0"},
       "--nemesis: 'pause-listener:0' needs a whole number of ms from 1 to 60000 after "
       "pause-listener:"},
      {{"--nemesis", "pause-listener:"},
       "--nemesis: 'pause-listener:' needs a whole number of ms from 1 to 60000 after "
       "pause-listener:"},
      {{"--nemesis", "kill-listener", "--offsets", "5,5"}, "--offsets: 5 is given twice"},
      {{"--watch", "2001"}, "--watch: '2001' is not a whole number of ms from 0 to 2000"},
      {{"--watch", "-1"}, "--watch: '-1' is not a whole number of ms from 0 to 2000"},
      {{"--watch="}, "--watch: '' is not a whole number of ms from 0 to 2000"},
      {{"--nemesis", "kill-listener", "--offsets", "5,"},
       "--offsets: '5,' has an empty item; expected offsets in ms from 0 to 60000, separated by "
       "commas"},
  };
  for (const auto& [arguments, message] : cases) {
    auto parsed = parse_command_line(arguments, "/opt/jox");
    // The first word names the failing row, so a new row needs at least one word.
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << arguments[0];
    const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // Comparing the whole text fixes the prefix and the closing newline too, so any change of
    // wording in the parser has to be made here as well.
    EXPECT_EQ(exit.text, "race_sweep: " + message + "\n");
  }
  // An option given twice, an unknown one, a stray word: refused, each on one line.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--pauses", "1", "--pauses", "2"},
        {"--runs", "1", "--runs=1"},
        {"--bogus"},
        {"stray"}}) {
    // The second list gives --runs once in each spelling and with the same value, so a repeat is
    // refused even when the two do not conflict.
    auto parsed = parse_command_line(arguments, "/opt/jox");
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << arguments[0];
    const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(exit.text.rfind("race_sweep: ", 0), 0u) << exit.text;
    EXPECT_EQ(std::count(exit.text.begin(), exit.text.end(), '\n'), 1) << exit.text;
  }
}

TEST(SweepCommandLine, HelpAndVersion) {
  // Help wins over the valid option before it: the result is an exit with status 0, not Settings.
  auto help = parse_command_line({"--runs", "5", "--help"}, "/opt/jox");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  const std::string& text = std::get<CommandLineExit>(help).text;
  EXPECT_EQ(std::get<CommandLineExit>(help).status, 0);
  EXPECT_EQ(text.rfind("Usage: race_sweep [--runs N] [--pauses MS,MS,...]", 0), 0u) << text;
  // The blanks around 101 keep it from matching inside a longer number. The last part holds a line
  // break, so wrapping the help text differently breaks this check.
  for (const char* part :
       {"Product: /opt/jox\n", "Exit status: 0 ", " 101 ", " 2 for a bad command line",
        "\"message\"", "standard error gives each reason", "  --watch MS ",
        "waits the\nwhole --watch"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // It names the waits a run makes, not how long a run or a sweep takes on some machine.
  for (const char* estimate : {"about", "some ", "minute", "hour", "day"}) {
    // This looks for substrings, so a longer word that contains one of these, such as today, fails
    // as well. The blank after some lets something pass.
    EXPECT_EQ(text.find(estimate), std::string::npos) << estimate;
  }
  auto version = parse_command_line({"--version"}, "/opt/jox");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(version));
  // The version is joined to its neighbours as adjacent string literals, so the macro must expand
  // to a literal.
  EXPECT_EQ(std::get<CommandLineExit>(version).text, "race_sweep " RACE_SWEEP_VERSION "\n");
}

}  // namespace
