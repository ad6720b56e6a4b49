// The report escapes on any text. A JSON-escaped valid UTF-8 text between quotes is a JSON
// string that reads back as the text. CDATA-wrapped output is only CDATA sections and line
// feed references, no section holds "]]>", and reading it back gives the text after the
// documented replacements (ill-formed UTF-8 and characters XML cannot carry as U+FFFD).
#include <nlohmann/json.hpp>

#include "harness/machine_report.h"
#include "platform/utf8.h"
#include "selftest/fuzz/fuzz_input.h"

namespace {

std::string expected_cdata_text(std::string_view bytes) {
  const std::string decoded = platform::decode_utf8_lossy(bytes);
  std::string text;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      text += "\xEF\xBF\xBD";
    } else if (decoded.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
               decoded.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      text += "\xEF\xBF\xBD";
      i += 2;
    } else {
      text += decoded[i];
    }
  }
  return text;
}

// The text the wrapped form stands for, or the reason it is not well-formed.
std::string read_cdata(std::string_view wrapped) {
  constexpr std::string_view open = "<![CDATA[", close = "]]>", feed = "&#xA;";
  std::string text;
  while (!wrapped.empty()) {
    if (wrapped.starts_with(feed)) {
      text += '\n';
      wrapped.remove_prefix(feed.size());
      continue;
    }
    if (!wrapped.starts_with(open)) fuzz::broken("something outside a section");
    wrapped.remove_prefix(open.size());
    const std::size_t end = wrapped.find(close);
    if (end == std::string_view::npos) fuzz::broken("a section without its end");
    text.append(wrapped.substr(0, end));
    wrapped.remove_prefix(end + close.size());
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  if (platform::is_valid_utf8(bytes)) {
    const std::string json = "\"" + harness::json_escape(bytes) + "\"";
    if (nlohmann::json::parse(json).get<std::string>() != bytes) {
      fuzz::broken("the JSON string does not read back");
    }
  }
  const std::string wrapped = harness::cdata_wrap(bytes);
  if (wrapped.find('\n') != std::string::npos) fuzz::broken("a line feed in the wrapped form");
  if (wrapped.find("<?") != std::string::npos) fuzz::broken("a processing instruction opens");
  if (read_cdata(wrapped) != expected_cdata_text(bytes)) {
    fuzz::broken("the text does not read back");
  }
  return 0;
}
