// Writing the invocation record of one stand-in run.
#include "standin/record.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "standin/mailbox.h"

namespace standin {

// Gathers the process id, arguments, chosen environment variables and input bytes of one run into
// a JSON object and publishes it by rename. It returns nothing, so a failed write leaves the
// command's exit status as it was.
void write_record(const std::vector<std::string>& arguments, std::string_view stdin_bytes) {
  const std::optional<std::string> folder =
      platform::get_environment_variable("JOX_STANDIN_RECORD");
  if (!folder || folder->empty()) return;

  nlohmann::ordered_json record;
  record["pid"] = platform::current_process_id();
  record["arguments"] = arguments;
  nlohmann::ordered_json environment = nlohmann::ordered_json::object();
  for (const char* name : {"HOME", "USERPROFILE", "QEV_HOME", "JOX_SESSION_ID"}) {
    const auto value = platform::get_environment_variable(name);
    // Keeps an unset variable (null) apart from one set to empty text ("").
    environment[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
  record["environment"] = std::move(environment);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : stdin_bytes) {
    // The cast matters where char is signed: a byte such as 0xFF would otherwise give a negative
    // index. Byte 0x52 becomes "5", then "2".
    hex.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
    hex.push_back(digits[static_cast<unsigned char>(byte) & 0xF]);
  }
  record["stdin_hex"] = std::move(hex);

  // With the default handler, dump throws on an argument that is not valid UTF-8; this one writes
  // a replacement character instead.
  const std::string text =
      record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const std::filesystem::path dir = platform::path_from_utf8(*folder);
  const std::string name = unique_name();
  // The draft lies in the same folder, so the rename stays within one file system.
  const std::filesystem::path draft = dir / ("." + name + ".part");
  std::error_code error = platform::write_file(draft, text);
  if (!error) std::filesystem::rename(draft, dir / (name + ".json"), error);
  if (error) {
    std::fprintf(stderr, "jox: cannot write the invocation record: %s\n",
                 platform::describe_error(error).c_str());
  }
}

}  // namespace standin
