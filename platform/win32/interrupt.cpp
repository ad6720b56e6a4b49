// Win32 backend: the console control handler (Ctrl-C, Ctrl-Break, close, logoff,
// shutdown) that ends the children, runs the clean-ups and ends the process.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

#include "platform/common/backend.h"

namespace platform {
namespace {

// Set once a console event began the end.
std::atomic<bool> begun{false};

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      begun = true;
      backend::end_after_interruption();
      // The exit code the system's own handler gives a process ended by Ctrl-C.
      ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    default: return FALSE;
  }
}

}  // namespace

std::error_code handle_interruptions() {
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

bool interruption_begun() noexcept { return begun.load(); }

// The system runs the handler on a thread of its own: nothing to start here.
void backend::watch_interruptions() noexcept {}

}  // namespace platform
