// A test setting of the stand-in: JOX_STANDIN_WRAPPED=1 makes each command a shell that
// runs the stand-in as its child and waits for it, as a user's wrapper script would.
#pragma once

#include <optional>

namespace standin {

// With JOX_STANDIN_WRAPPED set and not empty (on Linux), this process becomes
// `/bin/sh -c '"$0" "$@"; exit $?' <the stand-in> <arguments>` with the setting taken out
// of the environment: the shell runs the stand-in as its child (the `; exit $?` keeps it
// from replacing itself by the child) and exits with its status. Gives the exit status
// when the shell could not be run; returns nothing without the setting.
std::optional<int> run_wrapped_if_asked(int argc, char** argv);

}  // namespace standin
