// What the tracer watches: the run's home, the other folders it is told of, and its own
// output streams; and how a path or stream is named to the scheduler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace race_explore {

struct Watch {
  // The home, canonical.
  std::filesystem::path home;
  // Further folders, canonical, whose paths count as the home's do.
  std::vector<std::filesystem::path> folders;
  // What the tracer's standard output and error refer to, "pipe:[<inode>]", when they are
  // pipes; empty otherwise. The product inherits both, so a write of its own to either
  // reaches what the race reads.
  std::string stdout_target;
  std::string stderr_target;
};

// The watch for a home and a colon-separated folder list, each made canonical (as given
// when it cannot be), with the targets of this process's descriptors 1 and 2.
Watch make_watch(const std::filesystem::path& home, std::string_view folder_list);

// The folders of a colon-separated list, empty entries left out:
//   "/a:/b" -> {"/a", "/b"}    "/a::" -> {"/a"}    "" -> {}
std::vector<std::filesystem::path> split_folder_list(std::string_view list);

// Whether `path` (absolute, normal) is `folder` or lies under it:
//   ("/h/x", "/h") -> true    ("/h", "/h") -> true    ("/hx", "/h") -> false
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The name of a watched path as the scheduler is told it: relative to the home for a path
// under it ("/h/.q/m" -> ".q/m"; the home itself is "."), absolute under another watched
// folder; nothing for a path outside them all.
std::optional<std::string> watched_name(const Watch& watch, const std::filesystem::path& path);

// The same for the second path of a rename or link, which is named even outside them all:
// absolute then.
std::string path_name(const Watch& watch, const std::filesystem::path& path);

// "<stdout>" or "<stderr>" for a descriptor that refers to the tracer's own standard
// output or error pipe (standard output first, when both are one pipe); nothing otherwise.
std::optional<std::string> stream_name(const Watch& watch, std::string_view target);

// An open's detail from its flags: the access mode, then ",create" and ",truncate":
//   O_RDONLY -> "read"    O_WRONLY|O_CREAT -> "write,create"
//   O_RDWR|O_CREAT|O_TRUNC -> "read-write,create,truncate"
std::string open_detail(std::uint64_t flags);

}  // namespace race_explore
