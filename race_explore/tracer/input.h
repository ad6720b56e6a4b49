// The standard input of a product command that reads it whole, settled before the product
// starts.
#pragma once

#include <string>
#include <vector>

namespace race_explore {

// For `send` (which reads the message) and `hook-check` (the session document) with a pipe
// for standard input: reads that pipe to its end and gives the product a pipe of its own
// that holds the whole input and is closed, on descriptor 0. The product then finds its
// input whole from its first call, whenever the explorer wrote it: what it does before it
// has read it cannot depend on how soon the explorer's thread ran. Any other command, or
// any other standard input, is left as it is. The error's text when the input does not end
// within 30 s or is larger than 1 MiB, or a pipe cannot be made; empty on success.
std::string settle_whole_input(const std::vector<std::string>& command);

}  // namespace race_explore
