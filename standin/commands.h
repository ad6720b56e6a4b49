// The stand-in's four commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "standin/faults.h"

namespace standin {

// What every command works with.
struct Context {
  // Root of all state: <QEV_HOME>; nothing outside it is read or written.
  std::filesystem::path qev_home;
  // Active fault modes.
  Faults faults;
  // How long the slow-print mode holds a claimed message before printing it.
  std::chrono::milliseconds hold = default_hold;
};

// Each returns the process's exit code.
int run_listener(const Context& context, std::string_view name, std::chrono::milliseconds pulse,
                 bool setup);
int run_send(const Context& context, std::string_view name, std::string_view stdin_bytes);
int run_hook_check(const Context& context, std::string_view stdin_bytes);
int run_stop(const Context& context, std::string_view name);

// Writes to standard output and flushes; false when the output is gone.
bool write_stdout(std::string_view bytes);

}  // namespace standin
