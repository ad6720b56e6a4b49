// What the tracer does with each call of the product that its filter stops: an operation
// the scheduler sees, a call that touches nothing of the run and goes on at once, or a
// call on something of the run's that the tracer does not model, after which the run
// cannot tell.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "race_explore/tracer/protocol.h"
#include "race_explore/tracer/tracee.h"
#include "race_explore/tracer/watch.h"

namespace race_explore {

struct CallVerdict {
  enum class Kind {
    // Touches nothing of the run: it goes on at once.
    pass,
    // A visible operation, held for the scheduler.
    operation,
    // Reads or changes something of the run's in a way the tracer does not model.
    unmodelled,
  };
  Kind kind = Kind::pass;
  // For `pass`: the call looked at the run's state and found nothing there (an open or a
  // check of a missing path, a remove of one): the thread is polling, and a change waits
  // for its next pause, so that the call finds what the tracer saw.
  bool looked = false;
  // What it looked at: the entry of the missing path, the channel found empty.
  std::vector<std::string> looked_at;
  OperationText op;
  // For `unmodelled`, the call, and what it did when its name does not say it all:
  // ("name_to_handle_at", ""), ("mmap", "a shared mapping of `.qev/db-shm`"),
  // ("connect", "to 127.0.0.1:5432").
  std::string what;
  std::string detail;
};

// What the classifier needs to know of the tracer beside the stopped thread.
struct CallContext {
  // The files of the run's the process has taken a lock on, by identity with the name it
  // reached them by: a close of one of them, or the process's end, may let the lock go,
  // which another process may be waiting for.
  const std::map<std::string, std::string>* locked = nullptr;
  // Whether the thread is the last of its process: its exit is the process's end.
  bool last_thread = true;
  // The client ends of AF_UNIX sockets the tracer saw connect to a socket of the run's,
  // by their descriptors' target ("socket:[<inode>]"), with the object they reach.
  const std::map<std::string, Object>* connected = nullptr;
  // Whether a process id is one of the tracer's own (a signal among them stays in one
  // command).
  std::function<bool(pid_t)> is_own;
};

// The verdict on the call the thread `tid` of process `tgid` is stopped at. Operations:
// - an open or create of a path that exists and is no folder (with O_CREAT and without
//   O_TRUNC it changes nothing and is not seen), or an O_CREAT of a missing path;
// - a remove of an existing path, a rename or link of an existing source (either path in
//   a watched folder), a folder, link, node or socket made where nothing is, a truncate;
// - a read, a listing (getdents64) or a stat of a file or folder of the run's, an access
//   check or a readlink of one; a change beside its data (fallocate, chmod, chown, the
//   xattr calls, utimensat); a lock taken or let go (flock, fcntl), and a close that may
//   let one go;
// - a connect, send or receive on an AF_UNIX socket of the run's, and a read or write of
//   a FIFO of the run's; a signal to a process no other of this tracer's;
// - a write of more than 0 bytes to a file in a watched folder or to the tracer's standard
//   output or error.
// A check that finds nothing (an open or stat of a missing path) is not an operation, so
// that a product's idle loop does not make the schedule depend on time. The state is
// looked at as the call is stopped; what exists is what the call will find, as long as
// the product's other processes hold still.
CallVerdict classify(pid_t tid, pid_t tgid, const SyscallStop& stop, const Watch& watch,
                     const CallContext& context);

// How the thread `tid`, stopped at a clone or clone3, asks to start a process that no
// tracer would follow (CLONE_UNTRACED in its flags: "clone with CLONE_UNTRACED"); nothing
// for any other start, and for a clone3 whose arguments cannot be read (the call itself
// then fails).
std::optional<std::string> untraced_start(pid_t tid, const SyscallStop& stop);

}  // namespace race_explore
