// The stand-in `jox`: a small real product with the command line the test program drives,
// an honest exactly-once delivery, and fault modes for testing (see faults.h).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/commands.h"
#include "standin/mailbox.h"
#include "standin/record.h"
#include "standin/wrapped.h"

namespace {

// Turns one command line into one call of a command function, whose result becomes the exit
// status. Parsing has no side effects and hands trouble back as text, so that main can record a
// call before rejecting it. Standard input is read at most once, in main, because both the record
// and the command need the same bytes. Bad usage gives status 2, a missing QEV_HOME gives 1.
constexpr const char* usage_text =
    "usage: jox poll <name> listen [--setup] [--pulse-interval <ms>]\n"
    "       jox send <name> <sender>      (message body: one line on standard input)\n"
    "       jox hook-check                (session: JOX_SESSION_ID and standard input)\n"
    "       jox stop <name>\n";

constexpr auto default_pulse = std::chrono::milliseconds(100);

int usage(const std::string& problem) {
  std::fprintf(stderr, "jox: %s\n%s", problem.c_str(), usage_text);
  return 2;
}

// A whole number of milliseconds from `low` to `high`, written in digits and nothing else;
// nothing otherwise.
std::optional<std::chrono::milliseconds> milliseconds_in(std::string_view text, unsigned low,
                                                         unsigned high) {
  unsigned value = 0;
  // Parsing stops at the first character that is not a digit, so "12ms" leaves the end short of
  // the text and is refused. Empty text, a sign, a leading space and a number too large for
  // unsigned are refused as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(value);
}

std::string read_all_stdin() {
  std::string bytes;
  char buffer[8192];
  // A count of zero ends the loop at end of input and on a read error alike; until then the call
  // blocks while the writer keeps its end open.
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, got);
  return bytes;
}

// A command line taken apart; `problem` is set when it is not one of the four forms.
struct Invocation {
  std::string command;
  std::string name;
  std::chrono::milliseconds pulse = default_pulse;
  bool setup = false;
  // Empty means that the other fields are valid.
  std::string problem;
};

Invocation rejected(std::string problem) {
  Invocation call;
  call.problem = std::move(problem);
  return call;
}

Invocation parse(const std::vector<std::string>& args) {
  Invocation call;
  if (args.empty()) return rejected("no command given");
  call.command = args[0];
  const std::size_t count = args.size();
  if (call.command == "poll") {
    // The count includes the command word itself, so "poll <name> listen" is three.
    if (count < 3 || args[2] != "listen") return rejected("poll needs <name> listen");
    for (std::size_t i = 3; i < count; ++i) {
      if (args[i] == "--setup") {
        call.setup = true;
      } else if (args[i] == "--pulse-interval" && i + 1 < count) {
        // Steps onto the option's value, which the condition above has shown to exist. As the last
        // argument, the option falls through to the "unexpected argument" answer instead. When it
        // is repeated, the last value wins.
        const auto pulse = milliseconds_in(args[++i], 1, 60'000);
        if (!pulse) return rejected("--pulse-interval takes milliseconds from 1 to 60000");
        call.pulse = *pulse;
      } else {
        return rejected("unexpected argument '" + args[i] + "'");
      }
    }
  } else if (call.command == "send") {
    if (count != 3 || args[2].empty()) return rejected("send needs <name> <sender>");
  } else if (call.command == "stop") {
    if (count != 2) return rejected("stop needs <name>");
  } else if (call.command == "hook-check") {
    if (count != 1) return rejected("hook-check takes no arguments");
    // Returns before the name check below, since there is no second argument to read.
    return call;
  } else {
    return rejected("unknown command '" + call.command + "'");
  }
  call.name = args[1];
  if (!standin::is_valid_listener_name(call.name)) {
    return rejected("invalid listener name (1 to 64 of A-Z a-z 0-9 . _ -, not starting with .)");
  }
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the shell's child does the command's work.
  if (const auto status = standin::run_wrapped_if_asked(argc, argv)) return *status;
  // Must come before the first read or write, so that line ends pass through unchanged on Windows.
  platform::use_binary_standard_streams();
  std::vector<std::string> args = platform::program_arguments(argc, argv);
  // Drops the program's own name, so that the command is the first argument for parse and in the
  // record.
  if (!args.empty()) args.erase(args.begin());

  std::string unknown;
  const auto faults = standin::Faults::parse(
      platform::get_environment_variable("JOX_STANDIN_FAULT").value_or(""), unknown);
  if (!faults) return usage("unknown fault mode '" + unknown + "' in JOX_STANDIN_FAULT");

  if (faults->has(standin::Fault::stderr_flood)) {
    // One MiB is more than a pipe holds by default, so a caller that leaves standard error unread
    // stalls this process here, before it reads its input or does any work.
    const std::string flood(1 << 20, '#');
    std::fwrite(flood.data(), 1, flood.size(), stderr);
    std::fflush(stderr);
  }

  const Invocation call = parse(args);
  // The other commands must not wait for an input that their caller may never close.
  const bool reads_stdin =
      call.problem.empty() && (call.command == "send" || call.command == "hook-check");
  const std::string stdin_bytes = reads_stdin ? read_all_stdin() : std::string();
  // Comes before the problem is reported, so a rejected command line is recorded too, with empty
  // input. An unknown fault mode has already returned above and leaves no record.
  standin::write_record(args, stdin_bytes);
  if (!call.problem.empty()) return usage(call.problem);

  const std::optional<std::string> qev_home = platform::get_environment_variable("QEV_HOME");
  if (!qev_home || qev_home->empty()) {
    std::fputs("jox: QEV_HOME is not set\n", stderr);
    return 1;
  }
  std::chrono::milliseconds hold = standin::default_hold;
  if (const auto text = platform::get_environment_variable("JOX_STANDIN_HOLD_MS")) {
    // Zero is allowed here, unlike for the pulse: it means no wait.
    const auto held = milliseconds_in(*text, 0, 600'000);
    if (!held) {
      return usage("JOX_STANDIN_HOLD_MS is '" + *text + "', not a whole number of ms up to 600000");
    }
    hold = *held;
  }
  // The listener keeps a reference to this object, so it must live until the command returns.
  const standin::Context context{
      .qev_home = platform::path_from_utf8(*qev_home), .faults = *faults, .hold = hold};

  if (call.command == "poll") {
    return standin::run_listener(context, call.name, call.pulse, call.setup);
  }
  if (call.command == "send") return standin::run_send(context, call.name, stdin_bytes);
  if (call.command == "hook-check") return standin::run_hook_check(context, stdin_bytes);
  // parse lets only four commands through, so what remains is stop.
  return standin::run_stop(context, call.name);
}

namespace standin {

// The flush sends each message on at once even when standard output is a buffered pipe, and it
// brings a write failure to light here. The listener ends its run when this gives false.
bool write_stdout(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace standin
