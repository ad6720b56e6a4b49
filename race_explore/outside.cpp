// The look through /proc for processes that hold a run's home from outside its tracers.
#include "race_explore/outside.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace race_explore {
namespace {

namespace fs = std::filesystem;

// Whether `target`, a link's text under /proc, names `home` or something under it.
bool is_under(const std::string& target, const std::string& home) {
  return target == home || (target.starts_with(home) && target[home.size()] == '/');
}

std::string link_text(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// The process tracing `process`, from its status; 0 when none does or it cannot be read.
long tracer_of(const fs::path& process) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("TracerPid:")) return std::strtol(line.c_str() + 10, nullptr, 10);
  }
  return 0;
}

bool holds(const fs::path& process, const std::string& home) {
  if (is_under(link_text(process / "cwd"), home)) return true;
  std::error_code error;
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
       fd.increment(error)) {
    if (is_under(link_text(fd->path()), home)) return true;
  }
  return false;
}

// "sleep 600": the arguments joined by spaces, at most 80 characters.
std::string command_line(const fs::path& process) {
  std::ifstream file(process / "cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

}  // namespace

std::vector<std::string> processes_outside(const fs::path& home, const std::vector<long>& tracers) {
  std::error_code error;
  // /proc shows the links resolved, and so must the home be.
  const std::string resolved = fs::weakly_canonical(home, error).string();
  const std::string own = std::to_string(::getpid());
  std::vector<std::string> found;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        name == own) {
      continue;
    }
    if (!holds(entry->path(), resolved)) continue;
    const long tracer = tracer_of(entry->path());
    if (tracer != 0 && std::find(tracers.begin(), tracers.end(), tracer) != tracers.end()) {
      continue;
    }
    found.push_back("pid " + name + " (" + command_line(entry->path()) + ")");
  }
  return found;
}

}  // namespace race_explore
