// The messages between the tracer and the scheduler: one datagram each, ASCII fields (but
// for the bytes a write is about to write) separated by a TAB.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace race_explore {

// A field as it travels: '\' as "\\", TAB as "\t", newline as "\n", so that no field
// holds a separator.
//   "a\tb" -> "a\\tb"    "c:\\x" -> "c:\\\\x"    "plain" -> "plain"
std::string escape_field(std::string_view text);

// Where an operation acts, and what it does, as the scheduler is told.
struct OperationText {
  // The system call's name: "openat", "renameat2", "write", ...
  std::string call;
  // The path relative to the home, an absolute path under a watched folder outside it, or
  // "<stdout>" / "<stderr>".
  std::string path;
  // "read", "write,create", ... for an open; the second path of a rename or link; the
  // byte count of a write; "-" otherwise.
  std::string detail;
  // For a write to "<stdout>", its first bytes (at most written_bytes_bound), so that the
  // scheduler can tell the write that delivers the message's token; empty otherwise. The
  // scheduler looks for the token in them and keeps nothing of them.
  std::string bytes;
  // Whether it only reads what it acts on (an open for reading, a read, a listing, a
  // stat); every other operation changes it.
  bool reads = false;
  // What it acts on, by identity: "i:<dev>:<inode>" for a file, folder, FIFO or socket,
  // "e:<dev>:<folder inode>/<name>" for a folder's entry, "p:<pid>" for a process a
  // signal is sent to; so that a hard link, a descriptor and a path reach the same object.
  std::vector<std::string> identities;
};

// Whether an operation's call and detail take a lock when the call succeeds: a flock
// that is no unlock, an fcntl F_SETLK, F_SETLKW or OFD set that is no unlock. The tracer
// and the scheduler both go by it.
//   ("flock", "exclusive") -> true    ("fcntl", "F_SETLK,unlock") -> false
bool takes_a_lock(std::string_view call, std::string_view detail);

// The virtual clock's readings under virtual time, in nanoseconds: the monotonic clock and
// the wall clock, which move together.
struct VirtualNow {
  std::int64_t monotonic = 0;
  std::int64_t realtime = 0;
};

// How many of a write's bytes an `op` message carries at most: escaped, at most twice as
// many, which with the path keeps the message well within the scheduler's 16 KiB read.
inline constexpr std::size_t written_bytes_bound = 4096;

// How a process ended, as an `exit` message says it: "exit 3", "signal 9".
std::string describe_end(int wait_status);

// The tracer's messages, unescaped fields joined by TABs. An `op` has, after its call, path
// and detail, whether it reads or changes, its identities joined by newlines, and an
// eighth field, the written bytes, only when it has bytes:
// "op\t7\t7\twrite\t<stdout>\t3\tchange\t\tabc".
std::string hello_message(pid_t tracer, std::string_view product_arg0);
std::string spawn_message(pid_t pid, pid_t parent);
// "looked <pid> <identities>": a look of the process at what is not there.
std::string looked_message(pid_t pid, const std::vector<std::string>& identities);

std::string op_message(pid_t pid, pid_t tid, const OperationText& op);
std::string done_message(pid_t pid, pid_t tid, std::int64_t result);
std::string exit_message(pid_t pid, int wait_status);
std::string refused_message(pid_t pid, std::string_view call);
// The process `pid` made a call the tracer does not model on something of the run's, or
// one it cannot read: the call, and what it did ("mmap", "a shared mapping of
// `.qev/db-shm`"; "name_to_handle_at", ""). The run cannot tell.
std::string unmodelled_message(pid_t pid, std::string_view call, std::string_view detail);
// "escape <pid> <name>": an open the tracer let go as touching nothing of the run's gave
// a descriptor of the run's file `name`.
std::string escape_message(pid_t pid, std::string_view name);
// The process `pid` made a call through another ABI than x86-64's: "the 32-bit call gate
// (int 0x80)", "the x32 ABI". The run cannot tell.
std::string foreign_abi_message(pid_t pid, std::string_view abi);
// The tracer has taken in every `changed` message up to now, and every read it let go
// without the scheduler has ended: the scheduler may release a change.
std::string ack_message();
// The product cannot be traced at all, and why ("ptrace refused: Operation not permitted").
std::string untraceable_message(std::string_view reason);
// The process `pid` asked to start one that no tracer would follow, and how
// ("clone with CLONE_UNTRACED").
std::string escaped_message(pid_t pid, std::string_view how);
// Under virtual time: a thread asleep until the virtual monotonic clock reads `wake`, and a
// call of a process that virtual time cannot answer (a timer, a wait with a timeout).
std::string sleep_message(pid_t pid, pid_t tid, std::int64_t wake);
std::string untimed_message(pid_t pid, std::string_view call);

// The scheduler's side: the fields of any message, escapes undone, and the `go` that
// releases the thread `tid`.
//   "op\t7\ta\\tb" -> {"op", "7", "a\tb"}    go_message("42") -> "go\t42"
std::vector<std::string> decode_message(std::string_view message);
std::string go_message(std::string_view tid);
// Before it releases an operation that changes something: its process and identities, for
// every tracer to know that a later read of them must be held again.
//   changed_message(7, {"i:1:2"}) -> "changed\t7\ti:1:2"
std::string changed_message(long pid, const std::vector<std::string>& identities);
// The virtual clock's readings, which the scheduler sends every tracer as they change.
//   time_message({5, 7}) -> "time\t5\t7"
std::string time_message(const VirtualNow& now);

// The thread a `go` message releases; nothing for any other message.
//   "go\t4242" -> 4242    "go\t" -> none    "go\t12x" -> none    "stop" -> none
std::optional<pid_t> parse_go(std::string_view message);

// The process and identities of a `changed` message; nothing for any other message.
struct Changed {
  pid_t pid = 0;
  std::vector<std::string> identities;
};
std::optional<Changed> parse_changed(std::string_view message);

// Identities joined by newlines, as an `op` or `changed` message carries them, and split
// back:  {"i:1:2", "e:1:3/m"} <-> "i:1:2\ne:1:3/m"    {} <-> ""
std::string join_identities(const std::vector<std::string>& identities);
std::vector<std::string> split_identities(std::string_view joined);

// The readings of a `time` message; nothing for any other message.
//   "time\t5\t7" -> {5, 7}    "time\t5" -> none    "go\t5" -> none
std::optional<VirtualNow> parse_time(std::string_view message);

}  // namespace race_explore
