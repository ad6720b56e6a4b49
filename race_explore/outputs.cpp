// Writing the JSON lines, the summary and the picture.
#include "race_explore/outputs.h"

#include "platform/error.h"
#include "race_explore/part.h"
#include "race_explore/svg.h"
#include "stream_hook_race/text.h"

namespace race_explore {

std::optional<std::string> Outputs::open(const std::string& json_path,
                                         const std::string& summary_path,
                                         const std::string& svg_path,
                                         const Conditions& conditions) {
  conditions_ = conditions;
  json_path_ = json_path;
  summary_path_ = summary_path;
  svg_path_ = svg_path;
  for (auto [path, file] : {std::pair{&json_path_, &json_}, std::pair{&summary_path_, &summary_},
                            std::pair{&svg_path_, &svg_}}) {
    // An empty path leaves its optional unset, which write() takes as nothing to do and
    // wants_picture() as no picture asked for.
    if (path->empty()) continue;
    auto opened = platform::OutputFile::create(*path);
    if (!opened) return platform::describe_error(opened.error(), "cannot write " + *path);
    file->emplace(std::move(*opened));
  }
  // The conditions go first in the JSON lines, ahead of any schedule; a failure here reaches the
  // caller through failure_.
  write(json_, json_path_, conditions_line(conditions_));
  return failure_;
}

void Outputs::schedule(const ScheduleResult& result) {
  write(json_, json_path_, schedule_line(result));
}

void Outputs::finish(const Part& part, const std::string& picture) {
  // Read once, so that the end line and the summary give the same time.
  const std::string ended = stream_hook_race::utc_now_text();
  write(json_, json_path_, end_line(ended, part_tally(part), part.untrusted));
  write(summary_, summary_path_, summary_document(conditions_, ended, part));
  if (svg_) write(svg_, svg_path_, picture);
}

void Outputs::interrupted(const Part& part) {
  // The JSON lines get no end line here, and the picture is not written.
  write(summary_, summary_path_,
        summary_document(conditions_, stream_hook_race::utc_now_text(), part));
}

void Outputs::write(std::optional<platform::OutputFile>& file, const std::string& path,
                    const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  // One failure stops the writing of all three files: after a JSON line fails, the summary is
  // skipped too, failure_ keeps the first error, and status_of returns 2 whatever the tally.
  if (!file || failure_) return;
  if (const std::error_code error = file->write(text)) {
    failure_ = platform::describe_error(error, "cannot write " + path);
  }
}

}  // namespace race_explore
