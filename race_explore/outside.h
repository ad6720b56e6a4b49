// Processes outside the trace: what still holds a run's home once every process the run's
// tracers traced has ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace race_explore {

// Every process but this one that has its working folder under `home`, or a descriptor
// open on something there, and that none of `tracers` traces: a daemon the product handed
// work to, say, whose operations no schedule could hold. Each as "pid 4242 (sleep 600)",
// its command line cut to 80 characters. Only processes whose /proc entries this process
// may read are seen.
std::vector<std::string> processes_outside(const std::filesystem::path& home,
                                           const std::vector<long>& tracers);

}  // namespace race_explore
