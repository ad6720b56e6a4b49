// Which system calls of the product the scheduler sees: those that change or read the
// state under the watched folders, or write to the race's output streams.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/watch.h"

namespace race_explore {

// The operation the thread `tid`, stopped at `stop`, is about to make, when it is one the
// scheduler sees; nothing for every other call, which goes on at once:
// - an open or create of a path that exists and is no folder (a read of state; with
//   O_CREAT and without O_TRUNC it changes nothing and is not seen), or an O_CREAT of a
//   missing path (a create);
// - a remove of an existing path, a rename or link of an existing source (either path in
//   a watched folder), a folder or symbolic link made where nothing is, a truncate;
// - a write of more than 0 bytes to a file in a watched folder or to the tracer's standard
//   output or error.
// The state is looked at as the call is stopped; what exists is what the call will find,
// as long as the product's other processes hold still.
std::optional<OperationText> classify(pid_t tid, const SyscallStop& stop, const Watch& watch);

// How the thread `tid`, stopped at a clone or clone3, asks to start a process that no
// tracer would follow (CLONE_UNTRACED in its flags: "clone with CLONE_UNTRACED"); nothing
// for any other start, and for a clone3 whose arguments cannot be read (the call itself
// then fails).
std::optional<std::string> untraced_start(pid_t tid, const SyscallStop& stop);

}  // namespace race_explore
