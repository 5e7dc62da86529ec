// bitrot-server moderate: what a site's moderators do, on the same store
// its servers use, while they run.
#pragma once

#include <string>
#include <vector>

namespace server {

// Runs one action (the arguments after "moderate"); its exit status: 0, 2
// for a bad argument or a run, name, range or report that is not there, 1
// when the store fails.
int moderate(const std::vector<std::string>& args);
std::string moderation_usage();

}  // namespace server
