// Fault modes of the stand-in, chosen by JOX_STANDIN_FAULT, so tests can see how the test
// program reacts to a product that breaks its promises.
#pragma once

#include <chrono>

#include <optional>
#include <string>
#include <string_view>

namespace standin {

enum class Fault : unsigned {
  deliver_both = 1u << 0,       // listener and hook-check both print the message
  deliver_none = 1u << 1,       // neither prints it
  hook_only = 1u << 2,          // the listener never streams; hook-check delivers
  stream_twice = 1u << 3,       // the listener prints each message twice
  send_fail = 1u << 4,          // send reports "queue unavailable" and exits 3
  send_fail_badutf8 = 1u << 5,  // send writes ill-formed UTF-8 to stderr and exits 1
  hook_fail = 1u << 6,          // hook-check works but exits 2
  hook_multiline = 1u << 7,     // hook-check prints a line before and after its delivery
  info_late = 1u << 8,          // info.json appears only once the listener sees a message
  info_missing = 1u << 9,       // info.json never appears
  info_number = 1u << 10,       // session_id is a JSON number
  info_array = 1u << 11,        // info.json is an array
  info_trailing = 1u << 12,     // info.json has text after its object
  ignore_stop = 1u << 13,       // the listener ignores stop
  exit_early = 1u << 14,        // the listener exits right after it first streams
  stream_crlf = 1u << 15,       // listener lines end with CR LF
  stream_badutf8 = 1u << 16,    // an ill-formed line precedes each streamed message
  stderr_flood = 1u << 17,      // every command first writes 1 MiB to stderr
  // Race modes: they widen the race between the listener and hook-check.
  claim_at_once = 1u << 18,   // hook-check claims at once instead of first waiting for a
                              // listener pass; the atomic claim still keeps exactly-once
  check_then_act = 1u << 19,  // both sides read a message, deliver it, and only then remove
                              // it: the listener check_then_act_work later, hook-check after
                              // one more listener pass; when the two overlap, both deliver
  // Decides the race instead of timing: the listener delivers nothing until hook-check has
  // had its turn (hook-check hands over when it asks for a listener pass or when it ends),
  // so hook-check always looks first, whatever the machine's speed.
  hook_first = 1u << 20,
  info_huge_id = 1u << 21,  // the session id is 100,000 characters long
  // A race mode: the listener holds each message it claimed for the hold time
  // (JOX_STANDIN_HOLD_MS) before it prints it, so that a listener ended meanwhile loses it.
  slow_print = 1u << 22,
  // Decides when the message is taken instead of timing: send returns only once a
  // deliverer has claimed its message (or after send_claim_limit).
  send_awaits_claim = 1u << 23,
};

// How long a send in the send-awaits-claim mode waits for its message to be taken.
inline constexpr std::chrono::seconds send_claim_limit{20};

// How long the listener in the slow-print mode holds a claimed message, unless
// JOX_STANDIN_HOLD_MS says otherwise.
inline constexpr std::chrono::milliseconds default_hold{100};

// How long the listener in the check-then-act mode takes between reading a message and
// removing it: the work of delivering it, during which hook-check may read it too.
inline constexpr std::chrono::milliseconds check_then_act_work{2};

class Faults {
 public:
  // Parses a comma-separated list of fault names; nothing for an unknown name, whose text
  // goes to `unknown`. Empty items are ignored.
  //   "deliver-both,hook-fail" -> {deliver_both, hook_fail};  "" -> {}
  static std::optional<Faults> parse(std::string_view list, std::string& unknown);

  bool has(Fault fault) const { return (bits_ & static_cast<unsigned>(fault)) != 0; }

 private:
  // One bit per active Fault.
  unsigned bits_ = 0;
};

}  // namespace standin
