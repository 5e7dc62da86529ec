#include "server/telemetry/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace telemetry {
namespace {

// Never destroyed, like the metrics: a thread may log while the process exits.
spdlog::logger& logger()
{
    static spdlog::logger& made = *[] {
        auto made = new spdlog::logger("bitrot-server", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        made->set_pattern(R"({"time":"%Y-%m-%dT%H:%M:%S.%eZ","level":"%l",%v})", spdlog::pattern_time_type::utc);
        // Every line is out before the next step: a crash loses none.
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return made;
}

void write(spdlog::level::level_enum level, std::string_view event, const nlohmann::json& fields)
{
    std::string members = "\"event\":" + nlohmann::json(std::string(event)).dump();
    if (fields.is_object() && !fields.empty()) {
        const std::string object = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        members += "," + object.substr(1, object.size() - 2);
    }
    logger().log(level, spdlog::string_view_t(members));
}

}  // namespace

void log_info(std::string_view event, const nlohmann::json& fields) { write(spdlog::level::info, event, fields); }
void log_warning(std::string_view event, const nlohmann::json& fields) { write(spdlog::level::warn, event, fields); }
void log_error(std::string_view event, const nlohmann::json& fields) { write(spdlog::level::err, event, fields); }

}  // namespace telemetry
