// Fanning report events out to every sink of a listing or run.
#include "harness/report_list.h"

namespace harness {

// Each event is wrapped in a lambda and handed to each(), which calls the sinks in the order they
// were added. The first error is returned at once, so the sinks after it never see that event,
// while those before it have already handled it. An empty list succeeds.
std::error_code ReportList::begin_listing() {
  return each([](ReportSink& sink) { return sink.begin_listing(); });
}

std::error_code ReportList::list_entry(const TestDescriptor& test, std::string_view kind) {
  return each([&](ReportSink& sink) { return sink.list_entry(test, kind); });
}

std::error_code ReportList::end_listing(const ListingTally& tally) {
  return each([&](ReportSink& sink) { return sink.end_listing(tally); });
}

std::error_code ReportList::begin_run(std::size_t count, std::optional<std::uint64_t> seed) {
  return each([&](ReportSink& sink) { return sink.begin_run(count, seed); });
}

std::error_code ReportList::test_starting(const TestDescriptor& test) {
  return each([&](ReportSink& sink) { return sink.test_starting(test); });
}

std::error_code ReportList::test_slow(const TestDescriptor& test) {
  return each([&](ReportSink& sink) { return sink.test_slow(test); });
}

// The sinks share one outcome, one captured text and one `before` by reference, so the caller must
// count the test only after this returns.
std::error_code ReportList::test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                          std::optional<Duration> time, std::string_view captured,
                                          const RunTally& before) {
  return each(
      [&](ReportSink& sink) { return sink.test_finished(test, outcome, time, captured, before); });
}

std::error_code ReportList::end_run(const RunTally& tally) {
  return each([&](ReportSink& sink) { return sink.end_run(tally); });
}

}  // namespace harness
