// The product's system-call filter, built with libseccomp and exported as a classic BPF
// program before any fork.
#include "race_explore/tracer/filter.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "race_explore/tracer/calls.h"

namespace race_explore {
namespace {

// The programs as built, one per clock, kept for the life of the tracer.
struct Prepared {
  std::vector<sock_filter> program;
  sock_fprog filter{0, nullptr};
};
Prepared prepared[2];

struct ContextRelease {
  void operator()(void* context) const { seccomp_release(context); }
};
using Context = std::unique_ptr<void, ContextRelease>;

// The descriptor commands of fcntl that touch only the descriptor or its open file's
// flags; the locks, leases and notifications stop.
constexpr int plain_fcntl_commands[] = {
    F_DUPFD,  F_DUPFD_CLOEXEC, F_GETFD,           F_SETFD,     F_GETFL,
    F_SETFL,  F_GETPIPE_SZ,    F_SETPIPE_SZ,      F_GET_SEALS, F_GETOWN,
    F_GETSIG, F_GET_RW_HINT,   F_GET_FILE_RW_HINT};

// A comparison of argument `arg` (libseccomp's own macros are C compound literals).
scmp_arg_cmp compare(unsigned arg, scmp_compare op, scmp_datum_t first, scmp_datum_t second = 0) {
  return scmp_arg_cmp{arg, op, first, second};
}

// Adds the rules to `context`; the text of the first that failed, or empty.
std::string add_rules(scmp_filter_ctx context, bool virtual_time) {
  const auto allow = [&](std::string_view name, std::vector<scmp_arg_cmp> conditions = {}) {
    const int number = seccomp_syscall_resolve_name(std::string(name).c_str());
    // A call this libseccomp does not know stops, as every call not listed does.
    if (number == __NR_SCMP_ERROR) return std::string();
    const int failed = seccomp_rule_add_array(context, SCMP_ACT_ALLOW, number,
                                              static_cast<unsigned>(conditions.size()),
                                              conditions.empty() ? nullptr : conditions.data());
    if (failed != 0) return "cannot allow " + std::string(name) + ": " + std::strerror(-failed);
    return std::string();
  };
  std::string failed;
  const auto check = [&failed](std::string result) {
    if (failed.empty()) failed = std::move(result);
  };
  for (const std::string_view name : allowed_calls) check(allow(name));
  if (!virtual_time) {
    for (const std::string_view name : real_time_calls) check(allow(name));
  }
  // A private mapping, or anonymous memory; a shared one stops, for the tracer to see
  // whether it maps a file of the run's.
  check(allow("mmap", {compare(3, SCMP_CMP_MASKED_EQ, MAP_SHARED, 0)}));
  // A fork or a thread; a clone that no tracer would follow stops, to be refused.
  check(allow("clone", {compare(0, SCMP_CMP_MASKED_EQ, CLONE_UNTRACED, 0)}));
  // A futex on private memory; under virtual time only without a timeout (the fourth
  // argument), since a timeout is a wait on the clock.
  if (virtual_time) {
    check(allow("futex", {compare(1, SCMP_CMP_MASKED_EQ, FUTEX_PRIVATE_FLAG, FUTEX_PRIVATE_FLAG),
                          compare(3, SCMP_CMP_EQ, 0)}));
  } else {
    check(allow("futex", {compare(1, SCMP_CMP_MASKED_EQ, FUTEX_PRIVATE_FLAG, FUTEX_PRIVATE_FLAG)}));
  }
  for (const int command : plain_fcntl_commands) {
    check(allow("fcntl", {compare(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(command))}));
  }
  return failed;
}

// The BPF program of `context`, read back from a memory file it was exported to.
std::string export_program(scmp_filter_ctx context, std::vector<sock_filter>& program) {
  const int memory = ::memfd_create("race_explore_filter", MFD_CLOEXEC);
  if (memory < 0) return std::string("cannot make a memory file: ") + std::strerror(errno);
  std::string failed;
  if (const int error = seccomp_export_bpf(context, memory); error != 0) {
    failed = std::string("cannot export the filter: ") + std::strerror(-error);
  }
  const off_t size = ::lseek(memory, 0, SEEK_END);
  if (failed.empty() && (size <= 0 || size % sizeof(sock_filter) != 0)) {
    failed = "the exported filter has a size of " + std::to_string(size) + " bytes";
  }
  if (failed.empty()) {
    program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
    if (::pread(memory, program.data(), static_cast<std::size_t>(size), 0) != size) {
      failed = std::string("cannot read the exported filter back: ") + std::strerror(errno);
    }
  }
  ::close(memory);
  return failed;
}

}  // namespace

std::string prepare_product_filter(bool virtual_time) {
  Prepared& slot = prepared[virtual_time ? 1 : 0];
  if (slot.filter.filter != nullptr) return {};
  Context context(seccomp_init(SCMP_ACT_TRACE(filter_stop_native)));
  if (!context) return "cannot start a seccomp filter";
  // A call of another architecture, or of the x32 ABI (whose numbers match no rule, as
  // their high bit is set), stops too: the tracer ends the run, since its calls would be
  // read as x86-64 ones.
  if (seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH,
                       SCMP_ACT_TRACE(filter_stop_foreign_abi)) != 0 ||
      seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_NNP, 0) != 0) {
    return "cannot set the filter's attributes";
  }
  if (std::string failed = add_rules(context.get(), virtual_time); !failed.empty()) return failed;
  if (std::string failed = export_program(context.get(), slot.program); !failed.empty()) {
    return failed;
  }
  if (slot.program.size() > BPF_MAXINSNS) {
    return "the filter has " + std::to_string(slot.program.size()) + " instructions, more than " +
           std::to_string(BPF_MAXINSNS);
  }
  slot.filter = {static_cast<unsigned short>(slot.program.size()), slot.program.data()};
  return {};
}

const sock_fprog& product_filter(bool virtual_time) {
  return prepared[virtual_time ? 1 : 0].filter;
}

int install_product_filter(bool virtual_time) noexcept {
  const sock_fprog& filter = product_filter(virtual_time);
  if (filter.filter == nullptr) return EINVAL;
  // Required to install a filter without privilege; it also keeps set-user-ID programs
  // from gaining rights under a tracer.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) return errno;
  return 0;
}

bool is_pause_call(std::int64_t number) {
  switch (number) {
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
    case SYS_poll:
    case SYS_ppoll:
    case SYS_select:
    case SYS_pselect6:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
    case SYS_epoll_pwait2:
    case SYS_wait4:
    case SYS_waitid: return true;
    default: return false;
  }
}

std::string call_name(std::int64_t number) {
  if (number >= 0 && number < 0x40000000) {
    if (char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_X86_64, static_cast<int>(number))) {
      std::string text(name);
      std::free(name);
      return text;
    }
  }
  return "call " + std::to_string(number);
}

}  // namespace race_explore
