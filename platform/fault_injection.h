// Failures on demand for calls that fail only rarely (starting a thread, making a pipe,
// starting a process), so that tests can walk the paths that handle them. Nothing is armed
// unless a test arms it; an unarmed point costs one atomic load per call.
#pragma once

#include <system_error>

namespace platform {

// process_setup: each step between the system's start of a child and its first
// instruction, where a failure must end the child made (Windows: joining the program's job,
// joining its own, resuming it, in that order; not consulted on POSIX).
enum class FaultPoint { thread_start, pipe_creation, process_start, process_setup };

// Arms `point`: the next `pass` calls through it go ahead, the one after fails with
// `error`, and the point is disarmed again. Arming a point replaces its earlier arming.
void inject_failure(FaultPoint point, std::error_code error, unsigned pass = 0) noexcept;

// Called by the platform layer where each point's OS call is made: the error to fail with
// instead, or none.
std::error_code injected_failure(FaultPoint point) noexcept;

// Arms a hold for a test of this process dying at the worst moment of a start: the next
// child is started as usual, and then the thread that started it waits for ever instead
// of returning, holding what the start holds, until the test ends this process.
void hold_after_next_start() noexcept;

// Called by the platform layer the moment a child has been started, before anything else
// is done with it: waits for ever when a hold was armed.
void held_after_start() noexcept;

}  // namespace platform
