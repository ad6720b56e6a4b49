// Reading the parts' summaries back and merging them into the whole exploration.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "race_explore/json_output.h"
#include "race_explore/part.h"

namespace race_explore {

// A summary as read back: the conditions it ran under, and its part (the schedules without
// their operations).
struct Summary {
  Conditions conditions;
  Part part;
};

// The summary a --summary document holds, or what is wrong with it.
std::variant<Summary, std::string> read_summary(const std::string& text);

// The documents, each with its file's name, merged into one exploration of part 1 of 1,
// its schedules in the list's order; or, naming the file, why they cannot be: a document
// that is not a summary or is a replay's, a difference from the first in the product, the
// stand-in's fault, the mode, the depth, the quiet time, the number of parts or the list
// (its size, fingerprint or baseline), a part given twice or missing, or a part whose
// schedules are not its share of the list.
std::variant<Summary, std::string> merge_summaries(
    const std::vector<std::pair<std::string, std::string>>& named_documents);

}  // namespace race_explore
