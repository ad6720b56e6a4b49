// The run's generated names in the paths of its operations, written as placeholders, so
// that the operations of two runs compare.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "race_explore/schedule.h"

namespace race_explore {

// Writes each of `names` (a value and its placeholder) as its placeholder in every
// operation's object and detail; then each other path component that holds a run of four
// digits or more, or the id of one of the run's processes (`ids`), as <id-1>, <id-2>, ...
// in the order the components first appear, keeping what follows its last dot when that
// holds no digit:
//   ".qev/joxery/<listener>/queue/17342_5.msg" -> ".qev/joxery/<listener>/queue/<id-1>.msg"
//   "claimed/17342_5.msg.listener-659" (659 a process of the run) -> "claimed/<id-2>"
void write_names(std::vector<Operation>& operations,
                 const std::vector<std::pair<std::string, std::string>>& names,
                 const std::vector<long>& ids = {});

}  // namespace race_explore
