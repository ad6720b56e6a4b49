// ReportList: hands each event to several sinks in turn (the report of the chosen format
// and the log file), stopping at the first that fails.
#pragma once

#include <memory>
#include <vector>

#include "harness/report.h"

namespace harness {

class ReportList final : public ReportSink {
 public:
  // Sinks get each event in the order they were added.
  void add(std::unique_ptr<ReportSink> sink) { sinks_.push_back(std::move(sink)); }

  std::error_code begin_listing() override;
  std::error_code list_entry(const TestDescriptor& test, std::string_view kind) override;
  std::error_code end_listing(const ListingTally& tally) override;
  std::error_code begin_run(std::size_t count, std::optional<std::uint64_t> seed) override;
  std::error_code test_starting(const TestDescriptor& test) override;
  std::error_code test_slow(const TestDescriptor& test) override;
  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view captured,
                                const RunTally& before) override;
  std::error_code end_run(const RunTally& tally) override;

 private:
  template <typename Event>
  std::error_code each(const Event& event) {
    for (const auto& sink : sinks_) {
      if (auto error = event(*sink)) return error;
    }
    return {};
  }

  std::vector<std::unique_ptr<ReportSink>> sinks_;
};

}  // namespace harness
