// The parts of the list and its fingerprint.
#include "race_explore/shard.h"

#include <cstdint>
#include <cstdio>

#include "stream_hook_race/text.h"

namespace race_explore {

std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto parts = stream_hook_race::decimal_in_range(text.substr(slash + 1), 1,
                                                        static_cast<long long>(most_parts));
  if (!parts) return std::nullopt;
  const auto part = stream_hook_race::decimal_in_range(text.substr(0, slash), 1, *parts);
  if (!part) return std::nullopt;
  return Shard{.part = static_cast<std::size_t>(*part), .parts = static_cast<std::size_t>(*parts)};
}

std::string shard_text(const Shard& shard) {
  return std::to_string(shard.part) + "/" + std::to_string(shard.parts);
}

std::string list_fingerprint(const std::vector<Schedule>& list) {
  // FNV-1a over the texts, each ended by a line end, so that the list of L1<H1 and H2<L and
  // the list of the one schedule L1<H1,H2<L differ.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto add = [&hash](char byte) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  };
  for (const Schedule& schedule : list) {
    for (const char byte : schedule_text(schedule)) add(byte);
    add('\n');
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

}  // namespace race_explore
