// Placeholders for the run's generated names.
#include "race_explore/names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace race_explore {
namespace {

// Whether `component` holds a run of eight hexadecimal characters or more with a digit and
// a letter among them: a random hex name (a uuid's, a token's) holds one in all but a few
// in a million runs, where its digits alone make a run of four in only most of them.
bool holds_random_hex(const std::string& component) {
  std::size_t length = 0;
  bool digit = false;
  bool letter = false;
  for (const char c : component) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      length = 0;
      digit = letter = false;
      continue;
    }
    ++length;
    (std::isdigit(static_cast<unsigned char>(c)) ? digit : letter) = true;
    if (length >= 8 && digit && letter) return true;
  }
  return false;
}

// Whether `component` holds a run of four digits or more, a run that is one of `ids`, or
// a random hex.
bool is_generated(const std::string& component, const std::vector<long>& ids) {
  if (holds_random_hex(component)) return true;
  for (std::size_t at = 0; at < component.size();) {
    if (!std::isdigit(static_cast<unsigned char>(component[at]))) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < component.size() && std::isdigit(static_cast<unsigned char>(component[end]))) {
      ++end;
    }
    if (end - at >= 4) return true;
    const long number = std::stol(component.substr(at, end - at));
    if (std::find(ids.begin(), ids.end(), number) != ids.end()) return true;
    at = end;
  }
  return false;
}

bool has_digit(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The digitless extension that a generated name keeps as its placeholder's end:
// ".msg" of "17342_5.msg"; empty when there is none.
std::string kept_extension(const std::string& component) {
  const std::size_t dot = component.rfind('.');
  return dot != std::string::npos && dot > 0 && !has_digit(component.substr(dot))
             ? component.substr(dot)
             : "";
}

// The placeholder of one generated component, made the first time it is seen.
std::string generic_name(const std::string& component, std::map<std::string, std::string>& seen) {
  const auto known = seen.find(component);
  if (known != seen.end()) return known->second;
  std::string placeholder =
      "<id-" + std::to_string(seen.size() + 1) + ">" + kept_extension(component);
  seen.emplace(component, placeholder);
  return placeholder;
}

std::string written(std::string path, const std::vector<std::pair<std::string, std::string>>& names,
                    const std::vector<long>& ids, std::map<std::string, std::string>& seen) {
  // The names are applied in the order given, so a value that contains another must come before
  // it.
  for (const auto& [value, placeholder] : names) {
    // An empty value is found at every position, and the loop below would never end.
    if (value.empty()) continue;
    // The search goes on after the placeholder, so a value that occurs inside its own placeholder
    // is not replaced again.
    for (std::size_t at = path.find(value); at != std::string::npos;
         at = path.find(value, at + placeholder.size())) {
      path.replace(at, value.size(), placeholder);
    }
  }
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A component starting with '<' already opens with a placeholder and is kept. An empty
    // component, as in "a//b", is never generated, so front() is not reached for it.
    result += is_generated(component, ids) && component.front() != '<'
                  ? generic_name(component, seen)
                  : component;
    if (slash == std::string::npos) break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

}  // namespace

void write_names(std::vector<Operation>& operations,
                 const std::vector<std::pair<std::string, std::string>>& names,
                 const std::vector<long>& ids) {
  // One map for all the operations, so the numbering runs on across them.
  std::map<std::string, std::string> seen;
  for (Operation& operation : operations) {
    operation.object = written(operation.object, names, ids, seen);
    // The prefix test also takes in calls such as renameat and linkat. The detail of other calls
    // is left as it is.
    if (operation.call.rfind("rename", 0) == 0 || operation.call.rfind("link", 0) == 0) {
      operation.detail = written(operation.detail, names, ids, seen);
    }
  }
}

namespace {

bool in_kind(NameShape::Kind kind, char c) {
  const auto u = static_cast<unsigned char>(c);
  const bool digit = std::isdigit(u) != 0;
  const bool lower = c >= 'a' && c <= 'z';
  const bool upper = c >= 'A' && c <= 'Z';
  switch (kind) {
    case NameShape::Kind::digits: return digit;
    case NameShape::Kind::lower_hex: return digit || (c >= 'a' && c <= 'f');
    case NameShape::Kind::upper_hex: return digit || (c >= 'A' && c <= 'F');
    case NameShape::Kind::lower_alnum: return digit || lower;
    case NameShape::Kind::upper_alnum: return digit || upper;
    case NameShape::Kind::alnum: return digit || lower || upper;
    case NameShape::Kind::word: return digit || lower || upper || c == '_' || c == '-';
  }
  return false;
}

bool all_in_kind(NameShape::Kind kind, std::string_view text) {
  return std::all_of(text.begin(), text.end(), [kind](char c) { return in_kind(kind, c); });
}

// The narrowest class of characters that holds both `a` and `b`; none when no class does.
std::optional<NameShape::Kind> narrowest_kind(std::string_view a, std::string_view b) {
  using Kind = NameShape::Kind;
  for (const Kind kind : {Kind::digits, Kind::lower_hex, Kind::upper_hex, Kind::lower_alnum,
                          Kind::upper_alnum, Kind::alnum, Kind::word}) {
    if (all_in_kind(kind, a) && all_in_kind(kind, b)) return kind;
  }
  return std::nullopt;
}

// The components of a path, split at its slashes.
std::vector<std::string> components_of(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// The shape of two different components, when they have one.
std::optional<NameShape> shape_of(const std::string& a, const std::string& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::string_view middle_a(a.data() + prefix, a.size() - prefix - suffix);
  const std::string_view middle_b(b.data() + prefix, b.size() - prefix - suffix);
  if (middle_a.empty() || middle_b.empty()) return std::nullopt;
  const auto kind = narrowest_kind(middle_a, middle_b);
  if (!kind) return std::nullopt;
  if (*kind != NameShape::Kind::digits && middle_a.size() != middle_b.size()) return std::nullopt;
  // What the two happen to share at the middle's edges is of the middle too.
  while (prefix > 0 && in_kind(*kind, a[prefix - 1])) --prefix;
  while (suffix > 0 && in_kind(*kind, a[a.size() - suffix])) --suffix;
  return NameShape{.prefix = a.substr(0, prefix),
                   .kind = *kind,
                   .length = a.size() - prefix - suffix,
                   .suffix = a.substr(a.size() - suffix)};
}

// Whether `component` is a generated name's placeholder, "<id-3>" or "<id-3>.msg": its
// "<id-3>" part, or nothing.
std::optional<std::string> id_placeholder(const std::string& component) {
  if (!component.starts_with("<id-")) return std::nullopt;
  const std::size_t end = component.find('>');
  if (end == std::string::npos) return std::nullopt;
  return component.substr(0, end + 1);
}

// The shape of the name `name` that another run wrote as `placeholder` ("<id-2>.msg"): the
// whole name but for the extension the placeholder keeps, in the narrowest class that holds
// it.
std::optional<NameShape> shape_of_one(const std::string& name, const std::string& placeholder) {
  const std::string extension = placeholder.substr(placeholder.find('>') + 1);
  if (extension != kept_extension(name) || name.size() <= extension.size()) return std::nullopt;
  const std::string_view middle(name.data(), name.size() - extension.size());
  const auto kind = narrowest_kind(middle, middle);
  if (!kind) return std::nullopt;
  return NameShape{.kind = *kind, .length = middle.size(), .suffix = extension};
}

// `path` with every generated name, a placeholder already or a component of one of
// `shapes`, numbered again in the order first seen.
std::string renumbered(const std::string& path, const std::vector<NameShape>& shapes,
                       std::map<std::string, std::string>& seen) {
  std::string result;
  for (const std::string& component : components_of(path)) {
    std::string key;
    std::string rest;
    if (const auto placeholder = id_placeholder(component)) {
      key = *placeholder;
      rest = component.substr(placeholder->size());
    } else if (!component.starts_with('<') &&
               std::any_of(shapes.begin(), shapes.end(), [&component](const NameShape& shape) {
                 return shape.matches(component);
               })) {
      key = component;
      rest = kept_extension(component);
    }
    if (key.empty()) {
      result += component + "/";
      continue;
    }
    const auto known = seen.find(key);
    const std::string& number =
        known != seen.end()
            ? known->second
            : seen.emplace(key, "<id-" + std::to_string(seen.size() + 1) + ">").first->second;
    result += number + rest + "/";
  }
  result.pop_back();
  return result;
}

bool names_a_second_path(const Operation& operation) {
  return operation.call.rfind("rename", 0) == 0 || operation.call.rfind("link", 0) == 0;
}

}  // namespace

bool NameShape::matches(std::string_view component) const {
  if (component.size() < prefix.size() + suffix.size() + 1) return false;
  if (!component.starts_with(prefix) || !component.ends_with(suffix)) return false;
  const std::string_view middle =
      component.substr(prefix.size(), component.size() - prefix.size() - suffix.size());
  return (kind == Kind::digits || middle.size() == length) && all_in_kind(kind, middle);
}

std::vector<NameShape> learn_name_shapes(const std::vector<Operation>& one,
                                         const std::vector<Operation>& other) {
  std::vector<NameShape> shapes;
  const auto learn = [&shapes](const std::string& a, const std::string& b) {
    const auto parts_a = components_of(a);
    const auto parts_b = components_of(b);
    if (parts_a.size() != parts_b.size()) return;
    for (std::size_t at = 0; at < parts_a.size(); ++at) {
      const std::string& part_a = parts_a[at];
      const std::string& part_b = parts_b[at];
      if (part_a == part_b) continue;
      const bool placeholder_a = id_placeholder(part_a).has_value();
      const bool placeholder_b = id_placeholder(part_b).has_value();
      if (placeholder_a && placeholder_b) continue;
      if (!placeholder_a && part_a.starts_with('<')) continue;
      if (!placeholder_b && part_b.starts_with('<')) continue;
      // One run's name held a run of digits, and the other's did not: the other's whole
      // name, but for the extension both keep, is its shape.
      const auto shape =
          placeholder_a || placeholder_b
              ? shape_of_one(placeholder_a ? part_b : part_a, placeholder_a ? part_a : part_b)
              : shape_of(part_a, part_b);
      if (shape && std::find(shapes.begin(), shapes.end(), *shape) == shapes.end()) {
        shapes.push_back(*shape);
      }
    }
  };
  for (std::size_t at = 0; at < one.size() && at < other.size(); ++at) {
    const Operation& a = one[at];
    const Operation& b = other[at];
    if (a.process != b.process || a.index != b.index || a.call != b.call) break;
    learn(a.object, b.object);
    if (names_a_second_path(a)) learn(a.detail, b.detail);
  }
  return shapes;
}

void write_shaped_names(std::vector<Operation>& operations, const std::vector<NameShape>& shapes) {
  if (shapes.empty()) return;
  std::map<std::string, std::string> seen;
  for (Operation& operation : operations) {
    operation.object = renumbered(operation.object, shapes, seen);
    if (names_a_second_path(operation))
      operation.detail = renumbered(operation.detail, shapes, seen);
  }
}

}  // namespace race_explore
