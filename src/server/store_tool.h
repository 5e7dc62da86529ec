// What the commands that work on a site's store (moderate, backup) share:
// each mistake or failure is one line on standard error and an exit status.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace server {

// What is wrong with the command, in one line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `work`'s exit status; a UsageError, a Refusal or a store that is not
// there is 2, a store that fails (or must be copied with its own tools) 1,
// each said in one line after "bitrot-server TOOL: ".
int store_tool(const std::string& tool, const std::function<int()>& work);

}  // namespace server
