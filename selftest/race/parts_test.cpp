// Unit tests of the race test's pure pieces and of the parts that need no product.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <tuple>

#include "harness/check.h"
#include "harness/failure_notice.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/temp_dir.h"
#include "platform/thread.h"
#include "stream_hook_race/hook_check.h"
#include "stream_hook_race/isolated_home.h"
#include "stream_hook_race/launcher.h"
#include "stream_hook_race/listener.h"
#include "stream_hook_race/text.h"

namespace {

namespace fs = std::filesystem;
using namespace stream_hook_race;

TEST(SettingsText, SlashesThePathAndNamesItTwice) {
  EXPECT_EQ(
      settings_text("C:\\Users\\me\\build\\jox.exe"),
      R"({"env":{"JOX":"C:/Users/me/build/jox.exe","LIVE":"C:/Users/me/build/jox.exe live"},"hooks":{}})");
  EXPECT_EQ(settings_text("/opt/jox"),
            R"({"env":{"JOX":"/opt/jox","LIVE":"/opt/jox live"},"hooks":{}})");
  // A quote or control character can no longer break out of the JSON string.
  EXPECT_EQ(settings_text("/a\"b\n"),
            R"({"env":{"JOX":"/a\"b\n","LIVE":"/a\"b\n live"},"hooks":{}})");
}

TEST(HookInputDocument, IsTheIdInAnObjectWithoutLineBreak) {
  const std::string id = "sess_48917df6228e0e78";
  const std::string document = hook_input_document(id);
  EXPECT_EQ(document, "{\"session_id\":\"sess_48917df6228e0e78\"}");
  EXPECT_EQ(document.size(), id.size() + 17);
  EXPECT_EQ(hook_input_document("a\"}\\"), R"({"session_id":"a\"}\\"})");
  EXPECT_EQ(hook_input_document(std::string("\x01\t", 2)), R"({"session_id":"\u0001\t"})");
}

TEST(QuotedForm, EscapesWhatCannotStandAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\n\t", R"("l1\nl2\r\n\t")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[31mred\x7f", R"("\u{1b}[31mred\u{7f}")"},
      {"\xC2\x85 next line", R"("\u{85} next line")"},
      {"caf\xC3\xA9 \xEF\xBF\xBD \xE2\x82\xAC", "\"caf\xC3\xA9 \xEF\xBF\xBD \xE2\x82\xAC\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_form(text), quoted) << text;
}

TEST(CountOccurrences, CountsLeftToRightWithoutOverlap) {
  EXPECT_EQ(count_occurrences("", "RACE"), 0u);
  EXPECT_EQ(count_occurrences("RACE_T\nRACE_T\n", "RACE_T"), 2u);
  EXPECT_EQ(count_occurrences("aaaa", "aa"), 2u);
  EXPECT_EQ(count_occurrences("aaa", "aa"), 1u);
  EXPECT_EQ(count_occurrences("abc", ""), 0u);
}

TEST(TokenCounter, CountsAsInTheWholeStreamHoweverItIsSplit) {
  // Every way of cutting each text into three chunks counts what count_occurrences counts
  // in the text whole: occurrences split between chunks once, overlaps never.
  const std::pair<std::string, std::string> cases[] = {
      {"xxRACE_Tyy", "RACE_T"}, {"RACE_TRACE_T", "RACE_T"}, {"aaaaa", "aa"},
      {"abab", "aba"},          {"RACE_", "RACE_T"},        {"", "T"},
  };
  for (const auto& [text, token] : cases) {
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        TokenCounter counter(token);
        counter.feed(std::string_view(text).substr(0, a));
        counter.feed(std::string_view(text).substr(a, b - a));
        counter.feed(std::string_view(text).substr(b));
        EXPECT_EQ(counter.count(), count_occurrences(text, token)) << text << " " << a << " " << b;
      }
    }
  }
}

// Where the first occurrence starts, however the stream was split: the place a stream's
// order of messages is read from.
TEST(TokenCounter, NotesWhereTheFirstOccurrenceStarts) {
  const std::string text = "ab RACE_T cd RACE_T";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    TokenCounter counter("RACE_T");
    counter.feed(std::string_view(text).substr(0, cut));
    counter.feed(std::string_view(text).substr(cut));
    EXPECT_EQ(counter.first_at(), 3u) << cut;
  }
  TokenCounter none("RACE_T");
  none.feed("RACE_ RACE");
  EXPECT_FALSE(none.first_at());
}

TEST(ExactlyOnceMessage, NamesBothCountsAndShowsBothTexts) {
  EXPECT_EQ(harness::equality_failure_text(exactly_once_message(1, 1, "T\n", "pre\nT\n"), "2", "1"),
            "assertion `left == right` failed: exactly-once invariant violated: stream_count=1 "
            "hook_count=1 (expected total=1)\nstream stdout: \"T\\n\"\nhook stdout: "
            "\"pre\\nT\\n\"\n  left: 2\n right: 1");
}

// A long text shows by its head and tail, with the bytes left out between them counted:
// those the capture dropped and those the message leaves out.
TEST(ExactlyOnceMessage, CountsWhatEachTextLeavesOut) {
  const std::string head(shown_part, 'h');
  const std::string tail(shown_part, 't');
  EXPECT_EQ(exactly_once_message(2, 0, head + "0123456789" + tail, "", 5, 0),
            "exactly-once invariant violated: stream_count=2 hook_count=0 (expected total=1)\n"
            "stream stdout: \"" +
                head + "\"\n[... 15 bytes left out ...]\n\"" + tail + "\"\nhook stdout: \"\"");
  EXPECT_EQ(exactly_once_message(0, 2, "", "ab", 0, 3),
            "exactly-once invariant violated: stream_count=0 hook_count=2 (expected total=1)\n"
            "stream stdout: \"\"\nhook stdout: \"a\"\n[... 3 bytes left out ...]\n\"b\"");
}

TEST(UniqueId, IsPrefixProcessIdAndNanoseconds) {
  const std::string id = unique_id("body");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(id, parts, std::regex(R"(body_(\d+)_([1-9]\d{18,}))"))) << id;
  EXPECT_EQ(parts[1].str(), std::to_string(platform::current_process_id()));
  // Ids made at different clock readings differ; two calls in a row may share one reading.
  platform::sleep_for(std::chrono::milliseconds(2));
  EXPECT_NE(unique_id("body"), id);
}

TEST(FailureNotice, ThreadPlaceMessageAndHint) {
  const std::source_location here = std::source_location::current();
  const std::string notice = harness::failure_notice("t", 42, &here, "line one\nline two", true);
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(notice, "\nthread 't' (42) failed at selftest" + sep + "race" + sep +
                        "parts_test.cpp:" + std::to_string(here.line()) + ":" +
                        std::to_string(here.column()) +
                        ":\nline one\nline two\nnote: set HARNESS_BACKTRACE=1 to see the backtrace "
                        "of a failure\n");
  EXPECT_EQ(harness::failure_notice("t", 1, nullptr, "m", false), "\nthread 't' (1) failed:\nm\n");
}

// Runs stream_reader, watching for `token`, over a pipe that delivers `bytes` and then
// ends; gives the capture. The bytes go in from a thread of their own: a pipe holds only a
// few KiB before a writer must wait for a reader.
std::shared_ptr<StreamCapture> read_into_capture(const std::string& bytes,
                                                 const std::string& token = "RACE_TOKEN") {
  auto pipe = platform::make_pipe();
  EXPECT_TRUE(pipe);
  auto writer = platform::Thread::start({.name = "pipe writer"}, [&] {
    EXPECT_FALSE(pipe->write_end.write_all(bytes));
    pipe->write_end.close();
  });
  EXPECT_TRUE(writer);
  if (!writer) return {};
  auto capture = std::make_shared<StreamCapture>();
  capture->watch(token);
  stream_reader(std::move(pipe->read_end), capture);
  (void)writer->join();
  return capture;
}

std::string capture_of(const std::string& bytes) { return read_into_capture(bytes)->snapshot(); }

TEST(StreamReader, NormalisesLineEndsAndReplacesBadUtf8) {
  EXPECT_EQ(capture_of("a\r\nb"), "a\nb\n");
  EXPECT_EQ(capture_of("x\ry\n"), "x\ry\n");
  EXPECT_EQ(capture_of("one\r\r\n"), "one\r\n");
  EXPECT_EQ(capture_of("\n"), "\n");
  EXPECT_EQ(capture_of(""), "");
  // A line that is not UTF-8 shows each bad sequence as U+FFFD, and reading goes on.
  EXPECT_EQ(capture_of("ok\n\xFF\xFE\nRACE_TOKEN\n"), "ok\n\xEF\xBF\xBD\xEF\xBF\xBD\nRACE_TOKEN\n");
  EXPECT_EQ(capture_of("a\xC3(b\n"), "a\xEF\xBF\xBD(b\n");
  const std::string long_line(20'000, 'z');  // longer than the reader's buffer
  EXPECT_EQ(capture_of(long_line + "\n" + "tail"), long_line + "\ntail\n");
}

TEST(StreamReader, CutsALineLongerThanItsBoundAndSkipsTheRest) {
  const std::string marker = " [line cut at 1048576 bytes]";
  const std::string endless(3 * line_bound, 'z');
  EXPECT_EQ(capture_of(endless + "\nnext\n"), std::string(line_bound, 'z') + marker + "\nnext\n");
  // A line of exactly the bound is whole, whether it ends in LF or in CR LF; a carriage
  // return past the bound that no line feed follows is part of the line, and cut.
  const std::string full(line_bound, 'a');
  EXPECT_EQ(capture_of(full + "\n"), full + "\n");
  EXPECT_EQ(capture_of(full + "\r\nnext\n"), full + "\nnext\n");
  EXPECT_EQ(capture_of(full + "\rb\nnext\n"), full + marker + "\nnext\n");
  EXPECT_EQ(capture_of(full + "\r"), full + marker + "\n");
  // A character that the cut splits is dropped, not turned into bad UTF-8.
  const std::string split = std::string(line_bound - 1, 'a') + "\xC3\xA9" + "b\n";
  EXPECT_EQ(capture_of(split + "ok\n"), std::string(line_bound - 1, 'a') + marker + "\nok\n");
}

TEST(StreamCapture, LeavesOutWhatFindsNoRoom) {
  StreamCapture capture(10);
  capture.append_line("1234");
  capture.append_line("TOK TOK");  // 8 bytes: no room
  capture.append_line("");         // would fit, but the capture stays a prefix
  EXPECT_EQ(capture.snapshot(), "1234\n");
  EXPECT_EQ(capture.left_out(), 9u);
  // A line that exactly fills what is left is kept.
  StreamCapture exact(10);
  exact.append_line("123456789");
  EXPECT_EQ(exact.snapshot(), "123456789\n");
  EXPECT_EQ(exact.left_out(), 0u);
}

// The wait for the stream ends at once when the token is there already; otherwise after its
// 2 s window, whatever hook-check printed: a listener may stream the message again later.
// (The bound below only tells "at once" from "the whole window".)
TEST(AwaitToken, EndsEarlyOnlyWhenTheStreamHoldsTheToken) {
  StreamCapture capture;
  capture.watch("RACE_TOKEN_x");
  const auto waited = [&capture] {
    const auto start = platform::monotonic_now();
    await_token_in(capture);
    return platform::monotonic_now() - start;
  };
  EXPECT_GE(waited(), std::chrono::seconds(2)) << "the stream does not hold the token";
  capture.count_read("RACE_TOKEN_x\n");
  EXPECT_LT(waited(), std::chrono::seconds(1)) << "the stream holds the token";
}

// When the reader read the token's first occurrence: at the chunk that completed it.
TEST(StreamCapture, NotesWhenTheTokenWasFirstRead) {
  StreamCapture capture;
  capture.count_read("RACE_TOKEN_x\n");  // before the watch: not counted
  capture.watch("RACE_TOKEN_x");
  capture.count_read("RACE_TO");
  EXPECT_FALSE(capture.watched_first_read());
  const auto before = platform::monotonic_now();
  capture.count_read("KEN_x\n");
  const auto first = capture.watched_first_read();
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  EXPECT_LE(*first, platform::monotonic_now());
  capture.count_read("RACE_TOKEN_x\n");
  EXPECT_EQ(capture.watched_first_read(), first);
  EXPECT_EQ(capture.watched_count(), 2u);
}

// Several tokens are counted side by side, each with its own count, first read and place
// in the stream.
TEST(StreamCapture, CountsSeveralTokensEachOnItsOwn) {
  StreamCapture capture;
  EXPECT_EQ(capture.watch("RACE_TOKEN_a"), 0u);
  EXPECT_EQ(capture.watch("RACE_TOKEN_b"), 1u);
  EXPECT_EQ(capture.watch("RACE_TOKEN_c"), 2u);
  capture.count_read("RACE_TOKEN_b\nRACE_TO");
  EXPECT_FALSE(capture.watched_first_read(0));
  EXPECT_TRUE(capture.watched_first_read(1));
  capture.count_read("KEN_a\nRACE_TOKEN_b\n");
  EXPECT_EQ(capture.watched_count(0), 1u);
  EXPECT_EQ(capture.watched_count(1), 2u);
  EXPECT_EQ(capture.watched_count(2), 0u);
  EXPECT_EQ(capture.watched_count(3), 0u) << "not watched";
  EXPECT_EQ(capture.watched_first_at(1), 0u);
  EXPECT_EQ(capture.watched_first_at(0), 13u);
  EXPECT_FALSE(capture.watched_first_at(2));
  EXPECT_LE(*capture.watched_first_read(1), *capture.watched_first_read(0));
}

TEST(StreamReader, CountsTheTokenInEveryByteItReads) {
  const std::string token = "RACE_TOKEN_x";
  const std::string long_line(2 * line_bound, 'z');
  const std::pair<std::string, std::size_t> cases[] = {
      {"RACE_TOKEN_x\n", 1},
      // In a line that is not UTF-8, and after it.
      {"\xFF RACE_TOKEN_x\nRACE_TOKEN_x\n", 2},
      // In the part of a long line that the cut skips.
      {long_line + "RACE_TOKEN_x\n", 1},
      // Across the reader's buffers, and in a last line without its line feed.
      {std::string(8191, 'a') + "RACE_TOKEN_x RACE_TOKEN_x", 2},
  };
  for (const auto& [bytes, count] : cases) {
    EXPECT_EQ(read_into_capture(bytes, token)->watched_count(), count) << bytes.substr(0, 40);
  }
}

TEST(Excerpts, ShowALongTextByItsHeadAndTail) {
  EXPECT_EQ(quoted_excerpt("a\nb"), "\"a\\nb\"");
  const std::string head(shown_part, 'h');
  const std::string tail(shown_part, 't');
  const std::string line = "\n[... 1 bytes left out ...]\n";
  // Text, bytes dropped from it before, and its excerpt.
  const std::tuple<std::string, std::uint64_t, std::string> cases[] = {
      {"short", 0, "short"},
      // Dropped bytes make even a short text an excerpt.
      {"ab", 7, "a\n[... 7 bytes left out ...]\nb"},
      {head + "middle" + tail, 0, head + "\n[... 6 bytes left out ...]\n" + tail},
      // Twice the part shown comes back whole; one byte more is an excerpt.
      {head + tail, 0, head + tail},
      {head + "m" + tail, 0, head + line + tail},
      // Each half of a text kept as head and tail is shown, what was dropped counted.
      {head + tail, 1, head + line + tail},
  };
  for (const auto& [text, left_out, excerpt] : cases) {
    EXPECT_EQ(plain_excerpt(text, left_out), excerpt) << text.size() << " " << left_out;
  }
  EXPECT_EQ(quoted_excerpt(head + "middle" + tail, 4),
            quoted_form(head) + "\n[... 10 bytes left out ...]\n" + quoted_form(tail));
  // Cuts fall between characters: a two-byte character across the head's end goes whole
  // into the part left out.
  const std::string text =
      std::string(shown_part - 1, 'a') + "\xC3\xA9" + std::string(shown_part, 'b');
  EXPECT_EQ(plain_excerpt(text), std::string(shown_part - 1, 'a') +
                                     "\n[... 2 bytes left out ...]\n" +
                                     std::string(shown_part, 'b'));
}

TEST(SetupHome, MakesExactlyTheTwoFilesAndGoesAway) {
  fs::path kept;
  {
    const IsolatedHome home = setup_home();
    kept = home.path();
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(kept)) {
      top.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(top, std::vector<std::string>{".claude"});
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(kept / ".claude")) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"LIVE_AGENT_IDS.json", "settings.json"}));
    EXPECT_EQ(platform::read_file(kept / ".claude" / "LIVE_AGENT_IDS.json").value(),
              "{\"ids\":[],\"last_used\":\"\"}");
    const std::string settings = platform::read_file(kept / ".claude" / "settings.json").value();
    EXPECT_EQ(settings, settings_text(platform::path_to_utf8(product_path())));
    EXPECT_EQ(settings.find('\\'), std::string::npos);
    EXPECT_NE(settings.back(), '\n');
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(IsolatedEnvironment, HomeTwiceThenQevHome) {
  const fs::path home = platform::path_from_utf8("/tmp/.tmpAb12Cd");
  const auto settings = isolated_environment(home);
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].name, "HOME");
  EXPECT_EQ(settings[1].name, "USERPROFILE");
  EXPECT_EQ(settings[2].name, "QEV_HOME");
  EXPECT_EQ(settings[0].value, platform::path_to_utf8(home));
  EXPECT_EQ(settings[1].value, platform::path_to_utf8(home));
  EXPECT_EQ(settings[2].value, platform::path_to_utf8(home / ".qev"));
}

// Settings of this process's environment, which a child started meanwhile inherits, for
// the life of the object; the earlier values come back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<platform::EnvSetting> settings) {
    for (platform::EnvSetting& setting : settings) {
      earlier_.push_back({setting.name, platform::get_environment_variable(setting.name)});
      set(setting.name, setting.value);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : earlier_) set(name, value.value_or(""));
  }

 private:
  // An empty value unsets the variable on Windows and leaves it empty on POSIX; to the
  // product both mean no setting.
  static void set(const std::string& name, const std::string& value) {
#ifdef _WIN32
    (void)::_putenv_s(name.c_str(), value.c_str());
#else
    (void)::setenv(name.c_str(), value.c_str(), 1);
#endif
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> earlier_;
};

// The process ids in the invocation records of `folder` whose arguments begin with
// `arguments` (each a JSON string, as in ["hostile","poll"]), once there are `count` of
// them (a minute at most, which only a broken start takes).
std::vector<std::uint32_t> await_records(const fs::path& folder, const std::string& arguments,
                                         std::size_t count) {
  const std::regex record("\\{\"pid\":(\\d+),\"arguments\":\\[" + arguments + "[,\\]]");
  std::vector<std::uint32_t> ids;
  const auto deadline = platform::monotonic_now() + std::chrono::minutes(1);
  while (ids.size() < count && platform::monotonic_now() < deadline) {
    ids.clear();
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".json") continue;
      std::smatch parts;
      const std::string text = platform::read_file(entry.path()).value_or("");
      if (std::regex_search(text, parts, record)) {
        ids.push_back(static_cast<std::uint32_t>(std::stoul(parts[1])));
      }
    }
    if (ids.size() < count) platform::sleep_for(std::chrono::milliseconds(5));
  }
  return ids;
}

// Whether the process with `id` ends within `bound`.
bool ends_within(std::uint32_t id, std::chrono::seconds bound) {
  const auto deadline = platform::monotonic_now() + bound;
  while (!platform::process_has_ended(id)) {
    if (platform::monotonic_now() >= deadline) return false;
    platform::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A listener that ignores the stop (selftest/hostile): once stop_listener has returned,
// the listener has been ended and waited for, and all it started ends with it, while this
// process still runs (at the program's end the supervisor would end them anyway, whatever
// the stop did).
struct IgnoredStop {
  const char* mode;
  const char* faults;
  // The records (their arguments' start) of the processes the listener started.
  std::vector<std::string> started;
};

const IgnoredStop ignored_stops[] = {
    // A wrapper runs the stand-in's listener, which ignores the stop, and leaves a sleeping
    // process behind that holds its stdout.
    {"stdout-holder", "ignore-stop", {"\"poll\"", "\"hostile\",\"--sleep\""}},
    // The listener closes its standard streams and sleeps: its readers end at once, so only
    // the wait tells that it has ended.
    {"closed-streams", "", {}},
};

TEST(StopListener, EndsAListenerThatIgnoresItWithAllItStarted) {
  for (const IgnoredStop& c : ignored_stops) {
    SCOPED_TRACE(c.mode);
    auto records = platform::TempDir::create();
    ASSERT_TRUE(records);
    const ScopedEnvironment settings(
        {{"HOSTILE_MODE", c.mode},
         {"JOX_STANDIN_FAULT", c.faults},
         {"JOX_STANDIN_RECORD", platform::path_to_utf8(records->path())}});
    const IsolatedHome home = setup_home();
    StreamListener listener = launch_listener(home.path());
    // The listener's own process is the hostile one.
    const std::vector<std::uint32_t> own =
        await_records(records->path(), "\"hostile\",\"poll\"", 1);
    ASSERT_EQ(own.size(), 1u);
    std::vector<std::uint32_t> started;
    for (const std::string& arguments : c.started) {
      const std::vector<std::uint32_t> ids = await_records(records->path(), arguments, 1);
      ASSERT_EQ(ids.size(), 1u) << arguments;
      started.push_back(ids[0]);
    }

    EXPECT_TRUE(stop_listener(home.path(), listener)) << "it ignored the stop, so it was ended";
    EXPECT_TRUE(platform::process_has_ended(own[0])) << "the listener still runs";
    // A process of the group may take a moment to end after the signal.
    for (const std::uint32_t id : started) {
      EXPECT_TRUE(ends_within(id, std::chrono::seconds(10))) << "process " << id << " still runs";
    }
  }
}

// read_session_id against hand-made info.json files.
class ReadSessionId : public testing::Test {
 protected:
  void write_info(std::string_view text) {
    fs::create_directories(folder());
    ASSERT_FALSE(platform::write_file(folder() / "info.json", text));
  }
  fs::path folder() const { return home_->path() / ".qev" / "joxery" / "L"; }
  std::string failure_of_read() {
    try {
      read_session_id(home_->path(), "L");
    } catch (const harness::TestFailure& failure) {
      return failure.message();
    }
    return "no failure";
  }
  platform::Result<platform::TempDir> home_ = platform::TempDir::create();
};

TEST_F(ReadSessionId, ReturnsTheStringWithEscapesResolved) {
  write_info(" \n{\"other\":1,\"session_id\":\"a\\\"b\\u00e9\"}\n\t");
  EXPECT_EQ(read_session_id(home_->path(), "L"), "a\"b\xC3\xA9");
}

TEST_F(ReadSessionId, FailsWithTheMessageOfEachFault) {
  EXPECT_EQ(failure_of_read().rfind("info.json missing: ", 0), 0u);
  const std::pair<std::string, std::string> cases[] = {
      {"{\"session_id\":\"s\"}x", "info.json parse: "},
      {"", "info.json parse: "},
      // A number no double holds is refused by the parser too, and must not escape it.
      {"{\"session_id\":\"s\",\"n\":7e772}", "info.json parse: "},
      {"{\"session_id\":42}", "session_id field missing"},
      {"[\"s\"]", "session_id field missing"},
      {"{\"id\":\"s\"}", "session_id field missing"},
      {"{\"session_id\":\"\xFF\"}", "info.json missing: "},
  };
  for (const auto& [text, message] : cases) {
    write_info(text);
    EXPECT_EQ(failure_of_read().rfind(message, 0), 0u) << text << " gave " << failure_of_read();
  }
}

}  // namespace
