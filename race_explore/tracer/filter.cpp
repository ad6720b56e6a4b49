// The product's system-call filter: a classic BPF program over seccomp_data.
#include "race_explore/tracer/filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "race_explore/tracer/calls.h"

namespace race_explore {
namespace {

// Load the architecture; any but x86-64 runs unfiltered. Load the call number; a clone
// stops only with CLONE_UNTRACED in its flags (fork, vfork and threads are frequent, and
// go on at once); one jump per traced call to the "trace" return, the last instruction;
// the fall-through from the last comparison is the "allow" return before it.
constexpr std::size_t head_size = 6;
constexpr std::size_t call_count = std::size(traced_calls);
constexpr std::size_t program_size = head_size + call_count + 2;

constexpr sock_filter statement(unsigned short code, unsigned int k) {
  return sock_filter{code, 0, 0, k};
}
constexpr sock_filter jump(unsigned short code, unsigned int k, unsigned char if_true,
                           unsigned char if_false) {
  return sock_filter{code, if_true, if_false, k};
}

constexpr std::array<sock_filter, program_size> build_program() {
  std::array<sock_filter, program_size> program{};
  const auto allow_at = program_size - 2;
  const auto trace_at = program_size - 1;
  program[0] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  // Another architecture (32-bit calls through int 0x80, say) jumps to the allow.
  program[1] = jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0,
                    static_cast<unsigned char>(allow_at - 2));
  program[2] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  program[3] = jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2);
  // clone's flags are its first argument; CLONE_UNTRACED is in their low 32 bits, which
  // come first on x86-64.
  program[4] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args));
  program[5] =
      jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_UNTRACED, static_cast<unsigned char>(trace_at - 6),
           static_cast<unsigned char>(allow_at - 6));
  for (std::size_t i = 0; i < call_count; ++i) {
    const std::size_t at = head_size + i;
    program[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(traced_calls[i].number),
                       static_cast<unsigned char>(trace_at - at - 1), 0);
  }
  program[trace_at] = statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
  program[allow_at] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return program;
}

// Jump offsets are 8 bits wide: every jump to the ends must fit.
static_assert(program_size - head_size < 256);

// Both built by the compiler: nothing runs to make them, before or after a fork.
constinit std::array<sock_filter, program_size> program = build_program();
constinit sock_fprog filter{static_cast<unsigned short>(program_size), program.data()};

}  // namespace

const sock_fprog& product_filter() { return filter; }

int install_product_filter() noexcept {
  // Required to install a filter without privilege; it also keeps set-user-ID programs
  // from gaining rights under a tracer.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &product_filter(), 0, 0) != 0) return errno;
  return 0;
}

}  // namespace race_explore
