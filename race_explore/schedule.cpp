// Operations and schedules as text.
#include "race_explore/schedule.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace race_explore {

// Classifies and compares the operations a run released, and turns schedules into text and back.
// Writing and parsing share the notation of operation_name. The parsing helpers each take their
// piece off the front of a string_view and leave the rest to the next one, and a piece that does
// not fit makes parse_schedule give nothing for the whole text. After a run, never_applied sets
// the schedule against the released operations to tell whether the run showed what the schedule
// names.
bool Operation::only_reads() const {
  if (reads) return true;
  // An open is judged by its detail: it must start with "read" and name no write, create or
  // truncate, so "read" passes while "read-write" fails although it starts the same way.
  return (call == "open" || call == "openat" || call == "openat2") &&
         detail.rfind("read", 0) == 0 && detail.find("write") == std::string::npos &&
         detail.find("create") == std::string::npos && detail.find("truncate") == std::string::npos;
}

std::vector<std::string> Operation::objects() const {
  std::vector<std::string> all{object};
  // The prefix also takes in the variants, such as renameat2 and linkat, whose detail is the
  // second path. "symlink" and "unlink" do not start with "link", so their detail is not taken as
  // an object.
  if (call.rfind("rename", 0) == 0 || call.rfind("link", 0) == 0) all.push_back(detail);
  return all;
}

bool Operation::shares_an_object_with(const Operation& other) const {
  // When both sides have identities their answer is final: equal names are not looked at, since
  // one path can reach different files at different times.
  if (!identities.empty() && !other.identities.empty()) {
    for (const std::string& one : identities) {
      if (std::find(other.identities.begin(), other.identities.end(), one) !=
          other.identities.end()) {
        return true;
      }
    }
    return false;
  }
  for (const std::string& one : objects()) {
    // Each process writes its own output stream.
    if (one.empty() || one.front() == '<') continue;
    // Testing one side is enough, as a match needs equal strings. The empty test matters because
    // objects() gives the object even when it is empty, and two nameless operations would
    // otherwise match.
    for (const std::string& mine : other.objects()) {
      if (one == mine) return true;
    }
  }
  return false;
}

std::string_view role_name(char letter) {
  switch (letter) {
    case 'L': return "listener";
    case 'S': return "send";
    case 'H': return "hook-check";
    case 'P': return "stop";
    default: return "process";
  }
}

std::string Operation::text() const {
  std::string who(role_name(process.empty() ? '?' : process.front()));
  if (process.size() > 1) who += " " + process;
  // A detail of "-" counts as none and is left out, like an empty one.
  return who + " `" + call + "(" + object + (detail.empty() || detail == "-" ? "" : ", " + detail) +
         ")`";
}

// A longer key's end is written with its dot ("L2."), or without it when the key holds a
// slash ("H/1"), so that it does not read as an operation of a one-letter key.
std::string operation_name(const std::string& key, std::size_t number) {
  const bool dot = key.size() > 1 && (number > 0 || key.find('/') == std::string::npos);
  return key + (dot ? "." : "") + (number > 0 ? std::to_string(number) : "");
}

namespace {

std::string constraint_text(const Constraint& constraint) {
  // A crash waits for no other process, so `until` and `done` play no part in its text.
  if (constraint.crash) return operation_name(constraint.held, constraint.before) + "!";
  return operation_name(constraint.held, constraint.before) + "<" +
         operation_name(constraint.until, constraint.done);
}

std::optional<std::size_t> take_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Refusing a leading zero leaves each number one spelling and rules out 0, which stands for a
  // process's end. Six digits at most keep std::stoul from overflowing. On failure `text` is left
  // as it was.
  if (digits == 0 || digits > 6 || text.front() == '0') return std::nullopt;
  const std::size_t number = std::stoul(std::string(text.substr(0, digits)));
  text.remove_prefix(digits);
  return number;
}

// Whether `key` is a process key: a capital letter, a number from 2 for a later process
// of the role, and "/n" for the n-th process it started.
bool is_key(std::string_view key) {
  if (key.empty() || !std::isupper(static_cast<unsigned char>(key.front()))) return false;
  key.remove_prefix(1);
  const std::size_t slash = key.find('/');
  std::string_view occurrence = key.substr(0, slash);
  if (!occurrence.empty()) {
    const auto number = take_number(occurrence);
    // "L2" passes, but "L1" does not: the role's first process is plain "L". Anything left after
    // the digits also fails.
    if (!number || *number < 2 || !occurrence.empty()) return false;
  }
  if (slash == std::string_view::npos) return true;
  std::string_view child = key.substr(slash + 1);
  // The child's number must reach the end, so "L/1" and "L2/1" are keys and "L/1/2" is not.
  return take_number(child) && child.empty();
}

// A process key and the number after it at the start of `text`, taken off it (the number
// 0 when there is none, for a key's end), as operation_name writes them.
std::optional<std::pair<std::string, std::size_t>> take_operation(std::string_view& text) {
  // The first character is passed over unchecked here; is_key judges it below.
  std::size_t length = 1;
  while (length < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[length])) || text[length] == '/')) {
    ++length;
  }
  const bool dot = length < text.size() && text[length] == '.';
  const bool longer = dot || text.substr(0, length).find('/') != std::string_view::npos;
  // Without a dot or slash the digits belong to the operation, not the key: "L16<H1" gives key "L"
  // and leaves "16<H1". "L/1.16" is scanned up to the dot and gives key "L/1", and "H/1" is all
  // key, with number 0.
  const std::size_t key_length = longer ? length : std::min<std::size_t>(1, text.size());
  const std::string key(text.substr(0, key_length));
  if (!is_key(key)) return std::nullopt;
  text.remove_prefix(key_length + (dot ? 1 : 0));
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    return std::pair{key, std::size_t{0}};
  }
  const auto number = take_number(text);
  // Digits that make no valid number, as in "L0", refuse the text instead of being read as the
  // process's end.
  if (!number) return std::nullopt;
  return std::pair{key, *number};
}

std::optional<Constraint> parse_constraint(std::string_view text) {
  const auto held = take_operation(text);
  // A hold or a crash comes before a numbered operation, so a bare key is refused on this side;
  // after the "<" it means that process's end.
  if (!held || held->second == 0) return std::nullopt;
  if (text == "!") return Constraint{.held = held->first, .before = held->second, .crash = true};
  if (text.empty() || text.front() != '<') return std::nullopt;
  text.remove_prefix(1);
  const auto until = take_operation(text);
  // Nothing may follow the second operation, and a process cannot wait for itself: it would be
  // held forever.
  if (!until || !text.empty() || until->first == held->first) return std::nullopt;
  return Constraint{
      .held = held->first, .before = held->second, .until = until->first, .done = until->second};
}

}  // namespace

bool has_crash_point(const Schedule& schedule) {
  return std::any_of(schedule.begin(), schedule.end(),
                     [](const Constraint& one) { return one.crash; });
}

std::string never_applied(const Schedule& schedule, const std::vector<Operation>& released,
                          bool crashed) {
  // Gives the first constraint, in schedule order, that did not apply. For a hold only the held
  // operation is looked for; whether `until` had done its part is not checked here.
  for (const Constraint& constraint : schedule) {
    const auto of_held = [&constraint](const Operation& one) {
      return one.process == constraint.held;
    };
    if (constraint.crash ? crashed
                         : std::any_of(released.begin(), released.end(),
                                       [&of_held, &constraint](const Operation& one) {
                                         return of_held(one) && one.index == constraint.before;
                                       })) {
      continue;
    }
    const auto done =
        static_cast<std::size_t>(std::count_if(released.begin(), released.end(), of_held));
    std::string who(role_name(constraint.held.empty() ? '?' : constraint.held.front()));
    if (constraint.held.size() > 1) who += " " + constraint.held;
    return operation_name(constraint.held, constraint.before) + " never happened: the " + who +
           " did " +
           (done == 0 ? "no operation"
                      : std::to_string(done) + (done == 1 ? " operation" : " operations"));
  }
  return "";
}

std::string schedule_text(const Schedule& schedule) {
  // The baseline has a word of its own, so an empty text is no schedule and parse_schedule refuses
  // it.
  if (schedule.empty()) return "baseline";
  std::string text;
  for (const Constraint& constraint : schedule) {
    if (!text.empty()) text += ",";
    text += constraint_text(constraint);
  }
  return text;
}

std::optional<Schedule> parse_schedule(std::string_view text) {
  if (text == "baseline") return Schedule{};
  Schedule schedule;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // With no comma left, `comma` is npos and substr takes all the rest. An empty piece between
    // two commas fails as a constraint.
    const auto constraint = parse_constraint(text.substr(0, comma));
    if (!constraint) return std::nullopt;
    schedule.push_back(*constraint);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A comma must be followed by another constraint, so "L16<H1," is refused.
    if (text.empty()) return std::nullopt;
  }
  if (schedule.empty()) return std::nullopt;
  return schedule;
}

}  // namespace race_explore
