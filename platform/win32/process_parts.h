// What the files of the Win32 process backend share: the HANDLE in an owner's integer, and
// the jobs a child joins before it runs. Not public.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/handle.h"
#include "platform/result.h"

namespace platform::win32 {

inline HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Puts a suspended child into the program's job and into a job of its own nested inside
// it, which terminate() ends; gives that job.
Result<OwnedHandle> enter_jobs(HANDLE process);

}  // namespace platform::win32
