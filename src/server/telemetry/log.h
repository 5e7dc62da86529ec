// The server's log: one JSON object a line on standard error (journald keeps
// it under the packaged unit), each with its time, level and event. Player
// text goes in as JSON strings, so a name with a newline or an escape in it
// stays on its one line and cannot pass for another.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace telemetry {

// `fields` is a JSON object ({{"run", 5}, {"name", name}}), or null for none.
void log_info(std::string_view event, const nlohmann::json& fields = nullptr);
void log_warning(std::string_view event, const nlohmann::json& fields = nullptr);
void log_error(std::string_view event, const nlohmann::json& fields = nullptr);

}  // namespace telemetry
