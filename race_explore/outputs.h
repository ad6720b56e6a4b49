// The output files a command line names: opened (and emptied) before the first schedule
// runs, so that a bad path fails at once; written as the schedules finish.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "race_explore/json_output.h"

namespace race_explore {

class Outputs {
 public:
  // Opens the files (an empty path: none); the error's text when one cannot be.
  std::optional<std::string> open(const std::string& json_path, const std::string& summary_path,
                                  const std::string& svg_path, const Conditions& conditions);
  // A schedule's JSON line.
  void schedule(const ScheduleResult& result);
  // Whether a picture is asked for.
  bool wants_picture() const { return svg_.has_value(); }
  // The end line, the summary of `part` and the picture (an SVG document, written when one
  // is asked for), once every schedule has run.
  void finish(const Part& part, const std::string& picture);
  // The summary of the schedules an interruption left, once it has ended them (`part` is
  // marked interrupted).
  void interrupted(const Part& part);
  // The first write that failed, as text; nothing while none has.
  std::optional<std::string> failure() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failure_;
  }

 private:
  void write(std::optional<platform::OutputFile>& file, const std::string& path,
             const std::string& text);

  Conditions conditions_;
  std::string json_path_;
  std::string summary_path_;
  std::string svg_path_;
  std::optional<platform::OutputFile> json_;
  std::optional<platform::OutputFile> summary_;
  std::optional<platform::OutputFile> svg_;
  std::optional<std::string> failure_;
  // An interruption writes the summary from another thread while runs still end.
  mutable std::mutex lock_;
};

}  // namespace race_explore
