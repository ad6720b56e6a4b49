// The watched folders and streams, and the names the scheduler reads.
#include "race_explore/tracer/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace race_explore {
namespace {

// Resolves the home, the listed folders and the two output pipes once into a Watch, then answers
// each question by comparing text against it: a path by its lexical relation to a folder, a stream
// by equality with a pipe's link text. Nothing after make_watch follows symbolic links, so the
// paths handed in must already be absolute and normal. A folder that cannot be resolved, such as
// one that does not exist, is kept as given, with its dots folded.
std::filesystem::path canonical_or_given(const std::filesystem::path& folder) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(folder, error);
  if (error) return folder.lexically_normal();
  return canonical;
}

// The target of this process's descriptor `fd` when it is a pipe; empty otherwise.
std::string own_pipe(int fd) {
  char buffer[256];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(link.c_str(), buffer, sizeof(buffer));
  // readlink cuts a long target short without an error, so a result that fills the buffer may be
  // incomplete and counts as no pipe.
  if (got <= 0 || static_cast<std::size_t>(got) == sizeof(buffer)) return {};
  std::string target(buffer, static_cast<std::size_t>(got));
  if (!target.starts_with("pipe:[")) return {};
  return target;
}

}  // namespace

Watch make_watch(const std::filesystem::path& home, std::string_view folder_list) {
  Watch watch;
  watch.home = canonical_or_given(home);
  for (const auto& folder : split_folder_list(folder_list)) {
    watch.folders.push_back(canonical_or_given(folder));
  }
  watch.stdout_target = own_pipe(STDOUT_FILENO);
  watch.stderr_target = own_pipe(STDERR_FILENO);
  return watch;
}

std::vector<std::filesystem::path> split_folder_list(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    // For "/a::" the first pass takes "/a" and leaves ":", the second skips an empty entry and
    // leaves nothing, which ends the loop.
    list.remove_prefix(colon + 1);
  }
  return folders;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_relative(folder);
  // Whole components are compared: "/hx" against "/h" gives "../hx" and is outside, while "/h"
  // against itself gives "." and is inside. The result is empty when one path is absolute and the
  // other relative.
  return !relative.empty() && *relative.begin() != "..";
}

std::optional<std::string> watched_name(const Watch& watch, const std::filesystem::path& path) {
  // The home is tried first, so a path that is also under a listed folder still gets its relative
  // name.
  if (is_within(path, watch.home)) return path.lexically_relative(watch.home).string();
  for (const auto& folder : watch.folders) {
    if (is_within(path, folder)) return path.string();
  }
  return std::nullopt;
}

std::string path_name(const Watch& watch, const std::filesystem::path& path) {
  return watched_name(watch, path).value_or(path.string());
}

std::optional<std::string> stream_name(const Watch& watch, std::string_view target) {
  if (!watch.stdout_target.empty() && target == watch.stdout_target) return "<stdout>";
  if (!watch.stderr_target.empty() && target == watch.stderr_target) return "<stderr>";
  return std::nullopt;
}

std::string open_detail(std::uint64_t flags) {
  std::string detail;
  // The access mode is a field of values, not single bits, so it is masked out and compared whole.
  switch (flags & O_ACCMODE) {
    case O_WRONLY: detail = "write"; break;
    case O_RDWR: detail = "read-write"; break;
    default: detail = "read";
  }
  if ((flags & O_CREAT) != 0) detail += ",create";
  if ((flags & O_TRUNC) != 0) detail += ",truncate";
  return detail;
}

}  // namespace race_explore
