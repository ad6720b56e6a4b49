// Reading JOX_STANDIN_FAULT into the set of fault modes.
#include "standin/faults.h"

#include <array>
#include <utility>

namespace standin {
namespace {

// Turns a comma-separated list of mode names into a bit set, looking each name up in this table.
// The table is the only link between the text and the Fault values, so a new mode needs a row here
// and a higher count, or parse rejects its name. The first unknown name ends the parse without a
// result.
constexpr std::array<std::pair<std::string_view, Fault>, 24> fault_names{{
    {"deliver-both", Fault::deliver_both},     {"deliver-none", Fault::deliver_none},
    {"hook-only", Fault::hook_only},           {"stream-twice", Fault::stream_twice},
    {"send-fail", Fault::send_fail},           {"send-fail-badutf8", Fault::send_fail_badutf8},
    {"hook-fail", Fault::hook_fail},           {"hook-multiline", Fault::hook_multiline},
    {"info-late", Fault::info_late},           {"info-missing", Fault::info_missing},
    {"info-number", Fault::info_number},       {"info-array", Fault::info_array},
    {"info-trailing", Fault::info_trailing},   {"ignore-stop", Fault::ignore_stop},
    {"exit-early", Fault::exit_early},         {"stream-crlf", Fault::stream_crlf},
    {"stream-badutf8", Fault::stream_badutf8}, {"stderr-flood", Fault::stderr_flood},
    {"claim-at-once", Fault::claim_at_once},   {"check-then-act", Fault::check_then_act},
    {"hook-first", Fault::hook_first},         {"info-huge-id", Fault::info_huge_id},
    {"slow-print", Fault::slow_print},         {"send-awaits-claim", Fault::send_awaits_claim},
}};

}  // namespace

std::optional<Faults> Faults::parse(std::string_view list, std::string& unknown) {
  Faults faults;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // Without a comma, item has taken the whole rest and the list becomes empty, ending the loop.
    // "hook-fail,,info-late" gives "hook-fail", an empty item that is skipped, then "info-late".
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) continue;
    bool known = false;
    for (const auto& [name, fault] : fault_names) {
      // Whole names are compared, with case and blanks counting: "send-fail" does not match
      // "send-fail-badutf8", and " hook-fail" is unknown.
      if (name == item) {
        faults.bits_ |= static_cast<unsigned>(fault);
        known = true;
      }
    }
    if (!known) {
      unknown = std::string(item);
      return std::nullopt;
    }
  }
  return faults;
}

}  // namespace standin
