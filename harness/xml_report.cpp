// XmlReport ("junit"): one JUnit XML document for the whole run, written at its end, and
// the escapes it is made with.
#include <string>
#include <utility>
#include <vector>

#include "harness/machine_report.h"
#include "platform/utf8.h"

namespace harness {
namespace {

// The class name of a unit test whose name has a single segment.
constexpr std::string_view root_class_name = "root";

// classname and name of a testcase element.
std::pair<std::string, std::string> case_names(const TestDescriptor& test) {
  const std::string name(test.name);
  auto trim = [](std::string text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  };
  switch (test.test_kind) {
    case TestKind::unit: {
      // Splits at the last separator: "a::b::c" gives class "a::b" and name "c", while a plain "c"
      // gets the root class.
      const std::size_t last = name.rfind("::");
      if (last == std::string::npos) return {std::string(root_class_name), name};
      return {name.substr(0, last), name.substr(last + 2)};
    }
    case TestKind::documentation: {
      // Splits at the first dash between blanks: "guide - setup - linux" gives "guide" and "setup
      // - linux". Without one, the whole name serves as both parts.
      const std::size_t dash = name.find(" - ");
      if (dash == std::string::npos) return {trim(name), trim(name)};
      return {trim(name.substr(0, dash)), trim(name.substr(dash + 3))};
    }
    case TestKind::integration: return {"integration", name};
    case TestKind::unknown: break;
  }
  return {"unknown", name};
}

// Holds every result back until end_run, because the suite's opening tag carries totals that are
// known only then; begin_run writes just the XML declaration. The descriptors are kept by address
// and must live until end_run.
class XmlReport final : public ReportSink {
 public:
  explicit XmlReport(std::shared_ptr<ConsoleOut> out) : out_(std::move(out)) {}

  // A "junit" listing is written by the plain report.

  std::error_code begin_run(std::size_t, std::optional<std::uint64_t>) override {
    return out_->write_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }
  std::error_code test_finished(const TestDescriptor& test, const TestOutcome& outcome,
                                std::optional<Duration> time, std::string_view captured,
                                const RunTally&) override {
    // The captured text is copied because the view belongs to the caller. A test without a
    // measured time is reported with zero.
    results_.push_back({&test, outcome, time.value_or(Duration::zero()), std::string(captured)});
    return {};
  }

  std::error_code end_run(const RunTally& tally) override {
    using Kind = TestOutcome::Kind;
    std::vector<std::string> pieces = {
        "<testsuites>",
        "<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
            std::to_string(tally.failed) + "\" tests=\"" + std::to_string(tally.total) +
            "\" skipped=\"" + std::to_string(tally.ignored) + "\" >"};
    for (const Result& result : results_) {
      const auto [class_name, test_name] = case_names(*result.test);
      const std::string opening = "<testcase classname=\"" + xml_attribute(class_name) +
                                  "\" name=\"" + xml_attribute(test_name) + "\" time=\"" +
                                  json_number(result.time.count()) + "\"";
      switch (result.outcome.kind) {
        // An ignored test gets no element of its own; it shows only in the suite's skipped count.
        case Kind::ignored: break;
        case Kind::passed:
          pieces.push_back(opening);
          // A passing test's output appears only when the tally asks for it; the failure branch
          // below writes any output regardless.
          if (result.captured.empty() || !tally.show_output) {
            pieces.push_back("/>");
          } else {
            pieces.insert(pieces.end(), {"><system-out>", cdata_wrap(result.captured),
                                         "</system-out>", "</testcase>"});
          }
          break;
        case Kind::failed:
        case Kind::failed_with_note:
          pieces.push_back(opening + ">");
          // Only a failure with a note has a message to give, so a plain one carries just its
          // type.
          pieces.push_back(result.outcome.kind == Kind::failed
                               ? "<failure type=\"assert\"/>"
                               : "<failure message=\"" + xml_attribute(result.outcome.note) +
                                     "\" type=\"assert\"/>");
          if (!result.captured.empty()) {
            pieces.insert(pieces.end(),
                          {"<system-out>", cdata_wrap(result.captured), "</system-out>"});
          }
          pieces.push_back("</testcase>");
          break;
        case Kind::time_limit_failed:
          pieces.insert(pieces.end(),
                        {opening + ">", "<failure type=\"timeout\"/>", "</testcase>"});
          break;
        case Kind::benchmarked: {
          const BenchSamples& samples = result.outcome.samples;
          // Builds its own element instead of using the common opening: the class gets a benchmark
          // prefix, and the time is the sum of the samples rather than the time of the whole body.
          pieces.push_back("<testcase classname=\"benchmark::" + xml_attribute(class_name) +
                           "\" name=\"" + xml_attribute(test_name) + "\" time=\"" +
                           json_number(samples.sum) + "\" />");
          break;
        }
      }
    }
    // Emptied before anything is written, since the pieces already hold all the text; the results
    // are gone even when a write fails.
    results_.clear();
    pieces.insert(pieces.end(),
                  {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"});
    for (const std::string& piece : pieces) {
      if (auto error = out_->write_text(piece)) return error;
    }
    return {};
  }

 private:
  struct Result {
    const TestDescriptor* test;
    TestOutcome outcome;
    Duration time;
    std::string captured;
  };
  std::shared_ptr<ConsoleOut> out_;
  // One entry per finished test, in order of completion, until end_run.
  std::vector<Result> results_;
};

// The search resumes behind the inserted text. This matters for replacements that contain the
// searched text themselves, as the one for "]]>" does: starting again at the same place would
// never end. The searched text must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Makes any bytes fit for element content: decodes them, replaces characters XML forbids, breaks
// up sequences that must not appear whole, then wraps each line in a section. Empty input still
// gives one empty section.
std::string cdata_wrap(std::string_view text) {
  std::string wrapped;
  const std::string decoded = platform::decode_utf8_lossy(text);
  // Characters no XML 1.0 document can hold, not even as references, become U+FFFD.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    // Bytes of multi-byte characters are 0x80 or higher, so this catches only ASCII control
    // characters; tab, line feed and carriage return are allowed in XML.
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      wrapped += "\xEF\xBF\xBD";
    } else if (byte == 0xEF && i + 2 < decoded.size() && decoded[i + 1] == '\xBF' &&
               (decoded[i + 2] == '\xBE' || decoded[i + 2] == '\xBF')) {
      wrapped += "\xEF\xBF\xBD";  // U+FFFE, U+FFFF
      // Skips the other two bytes of the three-byte character just replaced; the loop's own step
      // passes the first.
      i += 2;
    } else {
      wrapped += decoded[i];
    }
  }
  // Text holding "]]>" would close its section early, so the sequence is shared between two
  // sections. This has to come before the next replacement, which inserts section ends of its own
  // that would otherwise be split as well.
  replace_all(wrapped, "]]>", "]]]]><![CDATA[>");
  replace_all(wrapped, "<?", "<]]><![CDATA[?");
  // One section per line, the line feeds as references between them. An empty section
  // is dropped, unless it is the first or the last: the text decides what is empty, so a
  // "<![CDATA[" of its own before a line feed stays text.
  std::string document;
  std::size_t start = 0;
  // For "a", an empty line and "b", this writes a section for "a", two line feed references and a
  // section for "b". Text ending in a line feed has an empty last line, which keeps its section.
  for (bool first = true;; first = false) {
    const std::size_t feed = wrapped.find('\n', start);
    const bool last = feed == std::string::npos;
    const std::string_view line =
        std::string_view(wrapped).substr(start, last ? std::string::npos : feed - start);
    if (!first) document += "&#xA;";
    if (!line.empty() || first || last) {
      document += "<![CDATA[";
      document += line;
      document += "]]>";
    }
    if (last) return document;
    start = feed + 1;
  }
}

// Goes through the input once, character by character, so the ampersands it writes are not escaped
// again. An apostrophe stays as it is, which suits only values put between double quotes, as they
// are here.
std::string xml_attribute(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::unique_ptr<ReportSink> make_xml_report(std::shared_ptr<ConsoleOut> out) {
  return std::make_unique<XmlReport>(std::move(out));
}

}  // namespace harness
