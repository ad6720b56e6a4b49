// The machine-readable reports: JSON event lines ("json") and a JUnit XML document
// ("junit"), and the text helpers they are made of.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "harness/console_out.h"
#include "harness/json_escape.h"
#include "harness/report.h"

namespace harness {

std::unique_ptr<ReportSink> make_json_report(std::shared_ptr<ConsoleOut> out, bool time_reported);
std::unique_ptr<ReportSink> make_xml_report(std::shared_ptr<ConsoleOut> out);

// The shortest decimal that reads back as `value`, never in exponent form, without a
// point when whole: 2 -> "2", 0.5 -> "0.5", 1e-7 -> "0.0000001".
std::string json_number(double value);

// Captured output as CDATA on one line: "]]>" and "<?" split across sections, line feeds
// as &#xA; between sections, empty sections dropped inside. Characters XML 1.0 cannot
// carry at all (controls other than tab, LF and CR; U+FFFE, U+FFFF) become U+FFFD.
//   "a\nb" -> "<![CDATA[a]]>&#xA;<![CDATA[b]]>"
std::string cdata_wrap(std::string_view text);

// `text` fit for an XML attribute value: & < > " as entity references.
std::string xml_attribute(std::string_view text);

}  // namespace harness
