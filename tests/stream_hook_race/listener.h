// The listener side of the race: a long-running `jox` listener whose stdout a reader thread
// captures line by line, its session id, snapshots of the capture and its shutdown.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace stream_hook_race {

// prefix, "_", this process's id, "_", wall-clock nanoseconds since 1970 (0 before 1970).
//   unique_id("body") -> "body_4312_1734170000123456700"
std::string unique_id(std::string_view prefix);

// What the reader has captured: whole lines, each ending in a bare line feed. Shared by
// the listener and its reader thread, which may outlive it.
class StreamCapture {
 public:
  void append_line(std::string_view line);
  std::string snapshot() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// Copies the listener's stdout into `capture` line by line: a line loses its line feed
// and then one carriage return, and gains a bare line feed. Ends at the end of the stream,
// at a read error or at the first line that is not valid UTF-8 (dropped with all after it).
void stream_reader(platform::Pipe pipe, std::shared_ptr<StreamCapture> capture);

// The running listener. Released before
// stop_listener ran (a test that failed meanwhile), it terminates the listener and waits
// for it, so a failed run leaves no process behind and no file in the home held open.
class StreamListener {
 public:
  StreamListener(StreamListener&& other) noexcept;
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;
  StreamListener& operator=(StreamListener&&) = delete;
  ~StreamListener();

  const std::string& listener_name() const { return listener_name_; }

 private:
  friend StreamListener start_listener(const std::filesystem::path&, std::source_location);
  friend std::string capture_snapshot(const StreamListener&);
  friend void stop_listener(const std::filesystem::path&, StreamListener&);

  StreamListener(std::string name, platform::Process process);

  // The name given to jox on every command about this listener.
  std::string listener_name_;
  // The listener process; its output pipes have been handed to the threads below.
  platform::Process process_;
  // What stream_reader has captured so far.
  std::shared_ptr<StreamCapture> stream_capture_ = std::make_shared<StreamCapture>();
  // Fills stream_capture_ from the listener's stdout.
  platform::Thread stream_reader_;
  // Reads the listener's stderr and throws it away, so the listener never blocks on it.
  platform::Thread stderr_drain_;
  // Set once stop_listener has ended the process, or once moved from.
  bool stopped_ = false;
};

// Starts `jox poll <name> listen --setup --pulse-interval 10` in the home, starts the
// reader, then sleeps 500 ms so the listener can write its info.json.
StreamListener start_listener(const std::filesystem::path& home,
                              std::source_location where = std::source_location::current());

// The "session_id" string of <home>/.qev/joxery/<name>/info.json, read once.
std::string read_session_id(const std::filesystem::path& home, const std::string& listener_name,
                            std::source_location where = std::source_location::current());

// A copy of everything captured so far.
std::string capture_snapshot(const StreamListener& listener);

// Runs `jox stop <name>`, gives the listener up to 12 s to exit, terminates it in any case,
// waits for it and joins the reader. Reports nothing.
void stop_listener(const std::filesystem::path& home, StreamListener& listener);

}  // namespace stream_hook_race
