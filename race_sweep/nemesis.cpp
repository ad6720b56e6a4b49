// The nemesis's name.
#include "race_sweep/nemesis.h"

namespace race_sweep {

// The kind alone decides the text; only a pause carries its length, in whole milliseconds, so a 50
// ms pause gives "pause-listener:50", while none falls through to the last return.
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

}  // namespace race_sweep
