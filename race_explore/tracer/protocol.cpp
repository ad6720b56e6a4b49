// The messages' text: escaping, composing and reading them.
#include "race_explore/tracer/protocol.h"

#include <sys/wait.h>

#include <charconv>
#include <utility>

namespace race_explore {
namespace {

// Fields joined by TABs, each escaped.
template <typename... Fields>
std::string join(const Fields&... fields) {
  std::string message;
  // A flag rather than a test for an empty message: an empty first field must still be followed by
  // its TAB, or the field count would shift.
  bool first = true;
  auto add = [&](std::string_view field) {
    if (!first) message.push_back('\t');
    first = false;
    message += escape_field(field);
  };
  (add(fields), ...);
  return message;
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

// For fcntl the search is for a substring, so SETLKW matches as well as SETLK. Any call other than
// flock and fcntl gives false.
bool takes_a_lock(std::string_view call, std::string_view detail) {
  if (call == "flock") return !detail.starts_with("unlock");
  return call == "fcntl" && detail.find("SETLK") != std::string_view::npos &&
         !detail.ends_with(",unlock");
}

// The backslash is escaped too, so that decode_message can tell a real TAB, sent as backslash and
// t, from a backslash followed by t in the text, sent as two backslashes and t. After this a raw
// TAB in a message can only be a separator.
std::string escape_field(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

// Expects the status of a process that has ended: code 3 gives "exit 3", a kill by SIGKILL "signal
// 9".
std::string describe_end(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "signal " + number(WTERMSIG(wait_status));
  return "exit " + number(WEXITSTATUS(wait_status));
}

std::string hello_message(pid_t tracer, std::string_view product_arg0) {
  return join("hello", number(tracer), product_arg0);
}

std::string spawn_message(pid_t pid, pid_t parent) {
  return join("spawn", number(pid), number(parent));
}

std::string op_message(pid_t pid, pid_t tid, const OperationText& op) {
  const std::string_view kind = op.reads ? "read" : "change";
  const std::string identities = join_identities(op.identities);
  // The bytes are an optional ninth field. With none the message has eight fields, so a reader can
  // tell the two forms apart by their count.
  if (op.bytes.empty()) {
    return join("op", number(pid), number(tid), op.call, op.path, op.detail, kind, identities);
  }
  return join("op", number(pid), number(tid), op.call, op.path, op.detail, kind, identities,
              op.bytes);
}

std::string looked_message(pid_t pid, const std::vector<std::string>& identities) {
  return join("looked", number(pid), join_identities(identities));
}

// Newline is the separator inside the field, and join later escapes it, so no raw newline reaches
// the message. An identity that itself holds a newline would come back from split_identities as
// two.
std::string join_identities(const std::vector<std::string>& identities) {
  std::string joined;
  for (const std::string& identity : identities) {
    if (!joined.empty()) joined.push_back('\n');
    joined += identity;
  }
  return joined;
}

std::vector<std::string> split_identities(std::string_view joined) {
  std::vector<std::string> identities;
  while (!joined.empty()) {
    const std::size_t end = joined.find('\n');
    // Empty pieces are dropped, so "a", two newlines, "b" gives two identities, and an empty text
    // gives none. With no newline left, the substring runs to the end of the text.
    if (end != 0) identities.emplace_back(joined.substr(0, end));
    if (end == std::string_view::npos) break;
    joined.remove_prefix(end + 1);
  }
  return identities;
}

std::string unmodelled_message(pid_t pid, std::string_view call, std::string_view detail) {
  return join("unmodelled", number(pid), call, detail);
}

std::string escape_message(pid_t pid, std::string_view name) {
  return join("escape", number(pid), name);
}

std::string foreign_abi_message(pid_t pid, std::string_view abi) {
  return join("abi", number(pid), abi);
}

std::string ack_message() { return "ack"; }

std::string changed_message(long pid, const std::vector<std::string>& identities) {
  return join("changed", number(pid), join_identities(identities));
}

std::optional<Changed> parse_changed(std::string_view message) {
  if (!message.starts_with("changed\t")) return std::nullopt;
  const std::vector<std::string> fields = decode_message(message);
  // An empty identity list still makes three fields, because the TAB before it is sent; "changed",
  // TAB, "12" alone has two and is refused.
  if (fields.size() != 3) return std::nullopt;
  Changed changed;
  const auto [end, error] =
      std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), changed.pid);
  // The number must fill the field: for "12x" from_chars succeeds but stops at the x, so the end
  // check refuses it. Zero and negative pids are refused too.
  if (error != std::errc{} || end != fields[1].data() + fields[1].size() || changed.pid <= 0) {
    return std::nullopt;
  }
  // The field has been unescaped by decode_message, so its separators are real newlines again.
  changed.identities = split_identities(fields[2]);
  return changed;
}

std::string done_message(pid_t pid, pid_t tid, std::int64_t result) {
  return join("done", number(pid), number(tid), number(result));
}

std::string exit_message(pid_t pid, int wait_status) {
  return join("exit", number(pid), describe_end(wait_status));
}

std::string refused_message(pid_t pid, std::string_view call) {
  return join("refused", number(pid), call);
}

std::string untraceable_message(std::string_view reason) {
  return join(std::string_view("untraceable"), reason);
}

std::string escaped_message(pid_t pid, std::string_view how) {
  return join("escaped", number(pid), how);
}

std::string sleep_message(pid_t pid, pid_t tid, std::int64_t wake) {
  return join("sleep", number(pid), number(tid), number(wake));
}

std::string untimed_message(pid_t pid, std::string_view call) {
  return join("untimed", number(pid), call);
}

// The order matters: parse_time takes the monotonic clock from the second field and the realtime
// clock from the third.
std::string time_message(const VirtualNow& now) {
  return join("time", number(now.monotonic), number(now.realtime));
}

std::optional<VirtualNow> parse_time(std::string_view message) {
  const std::vector<std::string> fields = decode_message(message);
  if (fields.size() != 3 || fields[0] != "time") return std::nullopt;
  VirtualNow now;
  // Both clocks go through the same strict parse, and a failure in either discards both, so a
  // caller never gets a half-filled time. Negative values are accepted.
  for (auto [text, into] : {std::pair{&fields[1], &now.monotonic}, {&fields[2], &now.realtime}}) {
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, *into);
    if (error != std::errc{} || stop != end || text->empty()) return std::nullopt;
  }
  return now;
}

// Parsed without decoding, since a decimal number holds nothing to escape. A further field, as in
// "go", TAB, "12", TAB, "3", is refused because the number stops at the second TAB.
std::optional<pid_t> parse_go(std::string_view message) {
  constexpr std::string_view lead = "go\t";
  if (!message.starts_with(lead)) return std::nullopt;
  message.remove_prefix(lead.size());
  pid_t tid = 0;
  const auto [end, error] = std::from_chars(message.data(), message.data() + message.size(), tid);
  if (error != std::errc{} || end != message.data() + message.size() || tid <= 0) {
    return std::nullopt;
  }
  return tid;
}

std::vector<std::string> decode_message(std::string_view message) {
  // Starts with one field, so a message with n raw TABs gives n + 1 fields and an empty message
  // gives one empty field, never an empty vector.
  std::vector<std::string> fields(1);
  for (std::size_t at = 0; at < message.size(); ++at) {
    const char c = message[at];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && at + 1 < message.size()) {
      // Advancing here consumes the escaped character, so the second of two backslashes is not
      // taken as the start of another escape.
      const char next = message[++at];
      // Any character other than t or n stands for itself, which is how a doubled backslash
      // becomes one. A lone backslash at the end of the message is kept by the branch below.
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The tid is passed on as text, unchecked; parse_go is what requires a positive decimal number.
std::string go_message(std::string_view tid) { return join(std::string_view("go"), tid); }

}  // namespace race_explore
