// The run's generated names in the paths of its operations, written as placeholders, so
// that the operations of two runs compare.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "race_explore/schedule.h"

namespace race_explore {

// Writes each of `names` (a value and its placeholder) as its placeholder in every
// operation's object and detail; then each other path component that holds a run of four
// digits or more, a run of eight hexadecimal characters or more with a digit and a letter
// among them, or the id of one of the run's processes (`ids`), as <id-1>, <id-2>, ...
// in the order the components first appear, keeping what follows its last dot when that
// holds no digit:
//   ".qev/joxery/<listener>/queue/17342_5.msg" -> ".qev/joxery/<listener>/queue/<id-1>.msg"
//   "claimed/17342_5.msg.listener-659" (659 a process of the run) -> "claimed/<id-2>"
void write_names(std::vector<Operation>& operations,
                 const std::vector<std::pair<std::string, std::string>>& names,
                 const std::vector<long>& ids = {});

// The shape of a generated name that two runs of one schedule wrote differently at the same
// operation, whatever it holds (hex, base32, a short counter): a fixed prefix and suffix
// around a middle of one class of characters, of `length` characters (of any length for
// digits).
//   "sess_46ade360d54f.json" and "sess_9c01b2e7aa31.json" -> "sess_", 12 of [0-9a-f], ".json"
struct NameShape {
  enum class Kind { digits, lower_hex, upper_hex, lower_alnum, upper_alnum, alnum, word };
  std::string prefix;
  Kind kind = Kind::digits;
  std::size_t length = 0;
  std::string suffix;

  bool operator==(const NameShape&) const = default;
  bool matches(std::string_view component) const;
};

// The shapes of the path components in which `one` and `other` (two runs' operations in
// their order) differ where they are otherwise the same operation: the same process, number
// and call, on paths of as many components. Components already written as placeholders
// are left alone, but a name that one run wrote as a placeholder and the other did not
// (its hex held a run of four digits in one run only) gives the other's shape; a pair that
// has no shape (a middle that mixes classes, or hex of two lengths) gives none.
std::vector<NameShape> learn_name_shapes(const std::vector<Operation>& one,
                                         const std::vector<Operation>& other);

// Numbers the generated names of operations that write_names has written again, in the
// order first seen, as <id-1>, <id-2>, ...: the placeholders it wrote, and each path
// component of the objects (and a rename's or link's second path) that has one of `shapes`,
// which keeps its digitless extension as write_names keeps it. So a random hex name is one
// placeholder in every run, whether or not this run's name holds a run of four digits.
void write_shaped_names(std::vector<Operation>& operations, const std::vector<NameShape>& shapes);

}  // namespace race_explore
