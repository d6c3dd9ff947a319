/*
 * Keeps one process-wide registry of loggers that all write to the same distributing sink, so
 * changing that sink's targets redirects every logger at once, whenever it was created. The
 * registry's mutex guards the map of loggers; the sink does its own locking.
 */
#include "runtime/log.h"

#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <mutex>
#include <string>

namespace mail_core::log {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // std::less<> lets find() take the string_view without building a string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::warn);
    r.loggers.emplace(std::string(target), l);
    return l;
}

void set_sink(spdlog::sink_ptr sink) {
    auto& r = registry();
    std::vector<spdlog::sink_ptr> sinks;
    if (sink) sinks.push_back(std::move(sink));
    r.sink->set_sinks(std::move(sinks));
}

}  // namespace mail_core::log
