// The process of each command the run started (the listener, send, hook-check, stop) that
// does the command's visible operations: the command's own process, or, when that one does
// none (a script that runs the real program as its child and waits for it), the first
// process it started that does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "race_explore/schedule.h"

namespace race_explore {

// The key of the command a process belongs to:  "L/1" -> "L", "L2/3" -> "L2", "H" -> "H"
std::string command_key(std::string_view process);

// The process of `command` that does its visible operations in `operations`: of those of
// its processes that have one, the one it started first (the command's own before any it
// started); `command` itself when none has.
//   L S/1 S/2 H -> command "S": "S/1";  L/1 L -> command "L": "L"
std::string acting_process(const std::vector<Operation>& operations, const std::string& command);

// `operation` under its command's key when its process is the command's acting process in
// `operations`, so that a wrapped command's operations read as the command's own:
//   an operation of "L/1", the acting process of "L" -> the same operation of "L"
Operation as_command(const Operation& operation, const std::vector<Operation>& operations);

}  // namespace race_explore
