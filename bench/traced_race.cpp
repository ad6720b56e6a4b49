// Runs of the race's steps against the product, each child started through the tracer
// with --traced (no scheduler listens, so every operation is traced and released at once)
// and directly without: the tracer's cost on the same scenario.
//   bench_traced_race [--traced] RUNS
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "stream_hook_race/launcher.h"
#include "stream_hook_race/race.h"

namespace {

using namespace stream_hook_race;

// One message sent to a settled listener, hook-check at once, the stream watched, stopped.
void race_once() {
  Race race;
  race.start_listener();
  race.settle(Settle{.ready = true});
  race.read_session_id();
  race.add_messages(1);
  if (race.send(0).exit_code != 0) throw std::runtime_error("the send failed");
  if (race.run_hook_check().exit_code != 0) throw std::runtime_error("hook-check failed");
  race.watch(longest_watch);
  (void)race.stop();
  const MessageCounts counts = race.counts(0);
  if (counts.stream_count + counts.hook_count != 1) throw std::runtime_error("not exactly once");
}

}  // namespace

int main(int argc, char** argv) {
  const bool traced = argc == 3 && std::string(argv[1]) == "--traced";
  if (argc != (traced ? 3 : 2)) {
    std::fputs("usage: bench_traced_race [--traced] RUNS\n", stderr);
    return 2;
  }
  if (traced) set_product_wrapper(BENCH_TRACER_PATH);
  const int runs = std::atoi(argv[argc - 1]);
  for (int run = 0; run < runs; ++run) {
    if (const auto failure = failure_of(race_once)) {
      std::fprintf(stderr, "bench_traced_race: run %d: %s\n", run + 1, failure->c_str());
      return 1;
    }
  }
  return 0;
}
