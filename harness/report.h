// ReportSink: the events of a listing or a run, in the order the run loop sends them.
// Every report format and the log file is one sink; a sink overrides the events it has
// something to say about, the others do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "harness/outcome.h"
#include "harness/test_descriptor.h"

namespace harness {

// The run time after which a running test is reported as slow.
inline constexpr int slow_test_seconds = 60;

// Every call comes from the harness's main thread. An error ends the listing or run at
// once; nothing written before is taken back.
class ReportSink {
 public:
  virtual ~ReportSink() = default;

  virtual std::error_code begin_listing() { return {}; }
  virtual std::error_code list_entry(const TestDescriptor& /*test*/, std::string_view /*kind*/) {
    return {};
  }
  virtual std::error_code end_listing(const ListingTally& /*tally*/) { return {}; }

  virtual std::error_code begin_run(std::size_t /*count*/, std::optional<std::uint64_t> /*seed*/) {
    return {};
  }
  virtual std::error_code test_starting(const TestDescriptor& /*test*/) { return {}; }
  virtual std::error_code test_slow(const TestDescriptor& /*test*/) { return {}; }
  // `before` is the tally as it stood before this test was counted.
  virtual std::error_code test_finished(const TestDescriptor& /*test*/,
                                        const TestOutcome& /*outcome*/,
                                        std::optional<Duration> /*time*/,
                                        std::string_view /*captured*/, const RunTally& /*before*/) {
    return {};
  }
  // The tally is complete; its verdict is tally.succeeded().
  virtual std::error_code end_run(const RunTally& /*tally*/) { return {}; }
};

}  // namespace harness
