// The stand-in's folders and files on disk: creating a listener's, queueing and claiming
// messages, and the stop request.
#include "standin/mailbox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system.h"

namespace standin {
namespace fs = std::filesystem;

// Keeps a listener's mailbox as plain files and moves messages through it by renames. A message is
// written under incoming/ and renamed into queue/; from there it is either renamed into claimed/,
// read and deleted, or read in place and removed in a separate step. Besides the folder path, the
// only state in memory is the counter behind unique names, so senders and deliverers in different
// processes meet through the file system alone. The folders must have been created before a
// message can be queued or claimed.
bool is_valid_listener_name(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..", which would name a folder other than the
  // listener's own.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string unique_name() {
  static std::atomic<unsigned> counter{0};
  std::string time = platform::nanoseconds_since_epoch_text(platform::wall_clock_now());
  // Text order equals time order only at equal length: "999" would sort after "1000". A
  // present-day count has 19 digits and gets one zero in front.
  if (time.size() < 20) time.insert(0, 20 - time.size(), '0');
  // The counter tells apart two calls in one process that read the same clock value.
  return time + "-" + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(counter++);
}

Mailbox::Mailbox(const fs::path& qev_home, std::string_view name)
    : folder_(qev_home / "joxery" / platform::path_from_utf8(name)) {}

std::error_code Mailbox::create() const {
  std::error_code error;
  for (const char* sub : {"incoming", "queue", "claimed", "sync"}) {
    fs::create_directories(folder_ / sub, error);
    if (error) return error;
  }
  return {};
}

bool Mailbox::exists() const {
  std::error_code ignored;
  // The listener writes the session file itself after taking its lock, so folders made by create
  // alone do not count.
  return fs::is_regular_file(session_path(), ignored);
}

bool Mailbox::listener_running() const {
  if (!exists()) return false;
  auto lock = platform::FileLock::try_acquire(lock_path());
  // Only a lock held elsewhere means running; failing to take it for another reason counts as not
  // running.
  return !lock && lock.error() == std::errc::resource_unavailable_try_again;
}

std::error_code Mailbox::enqueue(std::string_view body, std::string* name) const {
  const std::string unique = unique_name();
  const fs::path draft = folder_ / "incoming" / (unique + ".part");
  if (std::error_code error = platform::write_file(draft, body)) return error;
  std::error_code error;
  fs::rename(draft, folder_ / "queue" / (unique + ".msg"), error);
  if (error) {
    // A separate error code, so that the cleanup does not overwrite the rename's error that is
    // returned.
    std::error_code ignored;
    fs::remove(draft, ignored);
    return error;
  }
  if (name != nullptr) *name = unique + ".msg";
  return {};
}

bool Mailbox::is_queued(const std::string& name) const {
  std::error_code error;
  return fs::exists(folder_ / "queue" / name, error);
}

std::vector<std::string> Mailbox::queued() const {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error midway ends the list with the
  // names found so far.
  for (fs::directory_iterator it(folder_ / "queue", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".msg") {
      names.push_back(platform::path_to_utf8(it->path().filename()));
    }
  }
  // Directory order is unspecified; the names start with a padded time, so sorting puts the oldest
  // first.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> Mailbox::claim(const std::string& message,
                                          std::string_view claimer) const {
  const fs::path taken = folder_ / "claimed" / (message + "." + std::string(claimer));
  std::error_code error;
  fs::rename(folder_ / "queue" / message, taken, error);
  if (error) return std::nullopt;  // another deliverer was first
  auto body = platform::read_file(taken);
  fs::remove(taken, error);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::optional<std::string> Mailbox::peek(const std::string& message) const {
  auto body = platform::read_file(folder_ / "queue" / message);
  if (!body) return std::nullopt;
  return std::move(*body);
}

bool Mailbox::remove_queued(const std::string& message) const {
  std::error_code error;
  return fs::remove(folder_ / "queue" / message, error);
}

std::optional<Mailbox> find_mailbox_by_session(const fs::path& qev_home,
                                               std::string_view session_id) {
  std::error_code error;
  for (fs::directory_iterator it(qev_home / "joxery", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (!is_valid_listener_name(name)) continue;
    Mailbox mailbox(qev_home, name);
    auto session = platform::read_file(mailbox.session_path());
    // The whole file is compared, so the session file must hold the id with no line end after it.
    if (session && *session == session_id) return mailbox;
  }
  return std::nullopt;
}

}  // namespace standin
