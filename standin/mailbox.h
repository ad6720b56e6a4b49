// The stand-in's state on disk: one folder per listener under <QEV_HOME>/joxery.
//
//   <name>/info.json       public state, read by the test program
//   <name>/session         the session id, for hook-check to find its listener
//   <name>/listener.lock   locked by the running listener for its whole life
//   <name>/pid             the running listener's process id
//   <name>/incoming/       messages being written by send
//   <name>/queue/          messages waiting for delivery
//   <name>/claimed/        messages taken by one deliverer
//   <name>/sync/           hook-check's requests for one listener pass, and the answers
//   <name>/stop            a stop request
//   <name>/hook-turn-over  hook-check has had its turn (hook-first mode)
//
// Exactly-once rests on claiming: a deliverer renames a queued message into claimed/
// under a name of its own before printing it. A rename is atomic, so of two deliverers
// that try at once, only one finds the message still there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// True for a listener name that is safe as one path component: 1 to 64 characters from
// A-Z a-z 0-9 . _ -, not starting with a dot.
bool is_valid_listener_name(std::string_view name);

class Mailbox {
 public:
  Mailbox(const std::filesystem::path& qev_home, std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path info_path() const { return folder_ / "info.json"; }
  std::filesystem::path session_path() const { return folder_ / "session"; }
  std::filesystem::path lock_path() const { return folder_ / "listener.lock"; }
  std::filesystem::path pid_path() const { return folder_ / "pid"; }
  std::filesystem::path stop_path() const { return folder_ / "stop"; }
  std::filesystem::path stop_ignored_path() const { return folder_ / "stop.ignored"; }
  std::filesystem::path sync_folder() const { return folder_ / "sync"; }
  std::filesystem::path hook_turn_over_path() const { return folder_ / "hook-turn-over"; }

  // Creates the folders; existing ones are fine.
  std::error_code create() const;

  // True once a listener has set this mailbox up.
  bool exists() const;

  // True while a listener process holds the lock.
  bool listener_running() const;

  // Puts a message into the queue: written under incoming/, then renamed into queue/, so
  // a deliverer never sees half a message. Its name goes to `name` when given.
  std::error_code enqueue(std::string_view body, std::string* name = nullptr) const;

  // True while the message `name` (as enqueue gave it) waits in the queue.
  bool is_queued(const std::string& name) const;

  // Names of queued messages, oldest first.
  std::vector<std::string> queued() const;

  // Takes a queued message for `claimer`; nothing if another deliverer was first.
  std::optional<std::string> claim(const std::string& message, std::string_view claimer) const;

  // Reads a queued message without taking it.
  std::optional<std::string> peek(const std::string& message) const;

  // Removes a queued message, whoever read it; false when it was gone already.
  bool remove_queued(const std::string& message) const;

 private:
  // <QEV_HOME>/joxery/<name>
  std::filesystem::path folder_;
};

// Mailboxes under `qev_home` whose session file holds `session_id`.
std::optional<Mailbox> find_mailbox_by_session(const std::filesystem::path& qev_home,
                                               std::string_view session_id);

// A name no other process or call uses at the same time: wall-clock nanoseconds (zero
// padded, so names sort by time), process id and a counter.
std::string unique_name();

}  // namespace standin
