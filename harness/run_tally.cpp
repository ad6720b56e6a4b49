// Counting finished tests into the RunTally.
#include "harness/outcome.h"

namespace harness {

// Files one finished test under its outcome: a counter goes up and, except for a benchmark, the
// captured output moves into a list beside the test's address, so the descriptor must outlive the
// tally.
void RunTally::count(const TestDescriptor& test, const TestOutcome& outcome, std::string captured) {
  using Kind = TestOutcome::Kind;
  switch (outcome.kind) {
    case Kind::passed:
      ++passed;
      passes.push_back({&test, std::move(captured)});
      break;
    case Kind::ignored:
      ++ignored;
      ignores.push_back({&test, std::move(captured)});
      break;
    case Kind::benchmarked: ++measured; break;
    case Kind::failed:
      ++failed;
      failures.push_back({&test, std::move(captured)});
      break;
    case Kind::failed_with_note:
      ++failed;
      failures.push_back({&test, std::move(captured) + "note: " + outcome.note});
      break;
    case Kind::time_limit_failed:
      // Raises the same counter as other failures, but the test goes into a separate list.
      ++failed;
      time_failures.push_back({&test, std::move(captured)});
      break;
  }
}

}  // namespace harness
