// The product's system-call filter: a classic BPF program over seccomp_data.
#include "race_explore/tracer/filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "race_explore/tracer/calls.h"

namespace race_explore {
namespace {

// Load the architecture; any but x86-64 runs unfiltered. Load the call number; a clone
// stops only with CLONE_UNTRACED in its flags (fork, vfork and threads are frequent, and
// go on at once); one jump per traced call to the "trace" return, the last instruction;
// the fall-through from the last comparison is the "allow" return before it. Under virtual
// time the time calls are traced too, and before the "allow" a futex is traced when its
// timeout is not null.
constexpr std::size_t head_size = 6;
constexpr std::size_t call_count = std::size(traced_calls);
constexpr std::size_t time_call_count = std::size(time_calls);
constexpr std::size_t futex_check_size = 5;
constexpr std::size_t program_size = head_size + call_count + 2;
constexpr std::size_t virtual_program_size = program_size + time_call_count + futex_check_size;

constexpr sock_filter statement(unsigned short code, unsigned int k) {
  return sock_filter{code, 0, 0, k};
}
constexpr sock_filter jump(unsigned short code, unsigned int k, unsigned char if_true,
                           unsigned char if_false) {
  return sock_filter{code, if_true, if_false, k};
}
constexpr unsigned char offset(std::size_t to, std::size_t from) {
  return static_cast<unsigned char>(to - from - 1);
}

template <std::size_t size>
constexpr std::array<sock_filter, size> build_program(bool virtual_time) {
  std::array<sock_filter, size> program{};
  const auto allow_at = size - 2;
  const auto trace_at = size - 1;
  program[0] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  // Another architecture (32-bit calls through int 0x80, say) jumps to the allow.
  program[1] = jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, offset(allow_at, 1));
  program[2] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  program[3] = jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2);
  // clone's flags are its first argument; CLONE_UNTRACED is in their low 32 bits, which
  // come first on x86-64.
  program[4] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args));
  program[5] =
      jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_UNTRACED, offset(trace_at, 5), offset(allow_at, 5));
  std::size_t at = head_size;
  const auto trace_call = [&](std::int64_t number) {
    program[at] =
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(number), offset(trace_at, at), 0);
    ++at;
  };
  for (const TracedCall& call : traced_calls) trace_call(call.number);
  if (virtual_time) {
    for (const TracedCall& call : time_calls) trace_call(call.number);
    // A futex: both halves of its timeout (the fourth argument) zero, it runs.
    constexpr auto timeout_low = offsetof(seccomp_data, args) + 3 * sizeof(std::uint64_t);
    program[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, offset(allow_at, at));
    program[at + 1] = statement(BPF_LD | BPF_W | BPF_ABS, timeout_low);
    program[at + 2] = jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, offset(trace_at, at + 2));
    program[at + 3] = statement(BPF_LD | BPF_W | BPF_ABS, timeout_low + 4);
    program[at + 4] =
        jump(BPF_JMP | BPF_JEQ | BPF_K, 0, offset(allow_at, at + 4), offset(trace_at, at + 4));
  }
  program[trace_at] = statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
  program[allow_at] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return program;
}

// Jump offsets are 8 bits wide: every jump to the ends must fit.
static_assert(virtual_program_size - head_size < 256);

// All built by the compiler: nothing runs to make them, before or after a fork.
constinit std::array<sock_filter, program_size> program = build_program<program_size>(false);
constinit sock_fprog filter{static_cast<unsigned short>(program_size), program.data()};
constinit std::array<sock_filter, virtual_program_size> virtual_program =
    build_program<virtual_program_size>(true);
constinit sock_fprog virtual_filter{static_cast<unsigned short>(virtual_program_size),
                                    virtual_program.data()};

}  // namespace

const sock_fprog& product_filter(bool virtual_time) {
  return virtual_time ? virtual_filter : filter;
}

int install_product_filter(bool virtual_time) noexcept {
  // Required to install a filter without privilege; it also keeps set-user-ID programs
  // from gaining rights under a tracer.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &product_filter(virtual_time), 0, 0) != 0)
    return errno;
  return 0;
}

}  // namespace race_explore
