// Spreading one exploration over several machines: which part of the list of schedules a
// run counts, and the fingerprint by which the parts show that they computed the same list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "race_explore/schedule.h"

namespace race_explore {

// The `part`-th of `parts` parts of the list (1 <= part <= parts): schedule i of the list
// (the baseline is 0) belongs to part (i mod parts) + 1, so that every schedule is in
// exactly one part and the parts are balanced whatever the list's order. An unsharded
// exploration is part 1 of 1.
struct Shard {
  std::size_t part = 1;
  std::size_t parts = 1;

  bool holds(std::size_t position) const { return position % parts == part - 1; }
  bool operator==(const Shard&) const = default;
};

// The most parts a list can be spread over.
constexpr std::size_t most_parts = 1000;

// The shard a text "K/N" names, or nothing:  "2/3" -> {2, 3};  "0/3", "4/3", "2" -> nothing
std::optional<Shard> parse_shard(std::string_view text);

// "K/N":  {2, 3} -> "2/3"
std::string shard_text(const Shard& shard);

// A fingerprint of a list of schedules: 16 hexadecimal digits of a hash of their texts in
// order, so that two lists with the same size but different schedules tell apart.
std::string list_fingerprint(const std::vector<Schedule>& list);

}  // namespace race_explore
