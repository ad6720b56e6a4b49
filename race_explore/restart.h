// A new listener started in the run's home as soon as a crash point has ended the first,
// as one started again after a crash: under the same name, its stream counted with the
// first's.
#pragma once

#include <optional>
#include <string>

#include "platform/thread.h"
#include "race_explore/scheduler.h"
#include "stream_hook_race/race.h"

namespace race_explore {

class ListenerRestart {
 public:
  // Starts the thread that waits for the crash and then starts the new listener. Fails the
  // run (harness::TestFailure) when it cannot.
  ListenerRestart(stream_hook_race::Race& race, Scheduler& scheduler);
  ListenerRestart(const ListenerRestart&) = delete;
  ListenerRestart& operator=(const ListenerRestart&) = delete;
  // Ends the wait and the thread; a new listener not handed to the race is ended.
  ~ListenerRestart();

  // When the crash has come: waits for the new listener and hands it to the race, so that
  // the watch and the stop see it; gives whether it did so now. Fails the run when the new
  // listener could not be started.
  bool join();

  // After the race's stop, when no crash can come any more: a listener started during the
  // stop is stopped too and handed to the race, its stream counted.
  void finish();

 private:
  void take(bool stop);

  stream_hook_race::Race& race_;
  Scheduler& scheduler_;
  platform::Thread thread_;
  // What the thread made: the new listener, or why it could not be started.
  std::optional<stream_hook_race::StreamListener> listener_;
  std::string failure_;
};

}  // namespace race_explore
