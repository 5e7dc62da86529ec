// bitrot-server backup: a copy of a site's runs that restores, taken while
// its servers run.
#pragma once

#include <string>
#include <vector>

namespace server {

// Backs up the store the arguments (after "backup") name into their FILE;
// the exit status: 0, 2 for a bad argument or no store there, 1 when the
// copy fails or the database must be copied with its own tools.
int backup(const std::vector<std::string>& args);
std::string backup_usage();

}  // namespace server
