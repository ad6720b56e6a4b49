// Operations and schedules as text.
#include "race_explore/schedule.h"

#include <cctype>

namespace race_explore {

bool Operation::only_reads() const {
  return (call == "open" || call == "openat" || call == "openat2") &&
         detail.rfind("read", 0) == 0 && detail.find("write") == std::string::npos &&
         detail.find("create") == std::string::npos && detail.find("truncate") == std::string::npos;
}

std::vector<std::string> Operation::objects() const {
  std::vector<std::string> all{object};
  if (call.rfind("rename", 0) == 0 || call.rfind("link", 0) == 0) all.push_back(detail);
  return all;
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
  return who + " `" + call + "(" + object + (detail.empty() || detail == "-" ? "" : ", " + detail) +
         ")`";
}

namespace {

std::string constraint_text(const Constraint& constraint) {
  if (constraint.crash) return constraint.held + std::to_string(constraint.before) + "!";
  std::string text = constraint.held + std::to_string(constraint.before) + "<" + constraint.until;
  if (constraint.done > 0) text += std::to_string(constraint.done);
  return text;
}

// A process key at the start of `text`, taken off it: its role's capital letter. (Only the
// first process of a role is constrained: the listener and hook-check.)
std::optional<std::string> take_key(std::string_view& text) {
  if (text.empty() || !std::isupper(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::string key(1, text.front());
  text.remove_prefix(1);
  return key;
}

std::optional<std::size_t> take_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 6 || text.front() == '0') return std::nullopt;
  const std::size_t number = std::stoul(std::string(text.substr(0, digits)));
  text.remove_prefix(digits);
  return number;
}

std::optional<Constraint> parse_constraint(std::string_view text) {
  Constraint constraint;
  const auto held = take_key(text);
  const auto before = held ? take_number(text) : std::nullopt;
  if (before && text == "!") return Constraint{.held = *held, .before = *before, .crash = true};
  if (!before || text.empty() || text.front() != '<') return std::nullopt;
  text.remove_prefix(1);
  const auto until = take_key(text);
  if (!until) return std::nullopt;
  constraint.held = *held;
  constraint.before = *before;
  constraint.until = *until;
  if (!text.empty()) {
    const auto done = take_number(text);
    if (!done || !text.empty()) return std::nullopt;
    constraint.done = *done;
  }
  if (constraint.held == constraint.until) return std::nullopt;
  return constraint;
}

}  // namespace

std::string schedule_text(const Schedule& schedule) {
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
    const auto constraint = parse_constraint(text.substr(0, comma));
    if (!constraint) return std::nullopt;
    schedule.push_back(*constraint);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return std::nullopt;
  }
  if (schedule.empty()) return std::nullopt;
  return schedule;
}

}  // namespace race_explore
