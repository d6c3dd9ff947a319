#include "shell/log.h"

#include <fcntl.h>
#include <glib.h>
#include <spdlog/sinks/sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "credentials/strict_json.h"
#include "runtime/log.h"
#include "text/files.h"
#include "text/utf8.h"

namespace orvanta::shell::logging {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target)
        if (is_space(c) || c == '=' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    return true;
}

std::optional<Directive> parse_directive(std::string_view piece) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = parse_level(piece)) return Directive{"", *level};
        if (!valid_target(piece)) return std::nullopt;
        return Directive{std::string(piece), Level::trace};
    }
    auto target = piece.substr(0, eq);
    auto level = parse_level(piece.substr(eq + 1));
    if (!level || !valid_target(target)) return std::nullopt;
    return Directive{std::string(target), *level};
}

// Calls `f` with every non-empty piece between commas.
template <class F>
void for_each_piece(std::string_view text, F f) {
    while (true) {
        auto comma = text.find(',');
        auto piece = text.substr(0, comma);
        if (!piece.empty()) f(piece);
        if (comma == std::string_view::npos) return;
        text.remove_prefix(comma + 1);
    }
}

std::string_view level_column(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return " INFO";
        case Level::warn:
            return " WARN";
        case Level::error:
        case Level::off:
            return "ERROR";
    }
    return "ERROR";
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        default:
            return Level::error;
    }
}

// The sink of every logger of the program (mail_core::log's registry).
class FileSink final : public spdlog::sinks::sink {
  public:
    explicit FileSink(const LogTarget& target) : target_(target) {}
    void log(const spdlog::details::log_msg& msg) override {
        if (msg.level == spdlog::level::off) return;
        target_.write(from_spdlog(msg.level),
                      std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                      std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    const LogTarget& target_;
};

Level from_glib(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::info;
    return Level::debug;
}

std::string field_text(const GLogField& field) {
    if (field.length < 0) return static_cast<const char*>(field.value);
    return std::string(static_cast<const char*>(field.value),
                       static_cast<std::size_t>(field.length));
}

GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count,
                             gpointer data) {
    const auto& target = *static_cast<const LogTarget*>(data);
    std::string domain = "glib";
    std::string message;
    std::vector<Field> extra;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") {
            domain = field_text(fields[i]);
        } else if (key == "MESSAGE") {
            message = field_text(fields[i]);
        } else if (key == "PRIORITY" || key == "CODE_FILE" || key == "CODE_LINE" ||
                   key == "CODE_FUNC" || key == "GLIB_OLD_LOG_API" || key == "SYSLOG_IDENTIFIER") {
            // Source locations and the syslog bookkeeping are never written.
        } else {
            extra.push_back({std::string(key), field_text(fields[i])});
        }
    }
    target.write(from_glib(flags), domain, message, extra);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter filter;
    bool ok = true;
    for_each_piece(text, [&](std::string_view piece) {
        if (auto d = parse_directive(piece))
            filter.directives_.push_back(std::move(*d));
        else
            ok = false;
    });
    if (!ok) return std::nullopt;
    return filter;
}

LogFilter LogFilter::parse_lenient(std::string_view text) {
    LogFilter filter;
    for_each_piece(text, [&](std::string_view piece) {
        if (auto d = parse_directive(piece))
            filter.directives_.push_back(std::move(*d));
        else
            std::fprintf(stderr, "ignoring invalid log directive '%.*s'\n",
                         static_cast<int>(piece.size()), piece.data());
    });
    return filter;
}

LogFilter LogFilter::from_env(const char* value) {
    if (value == nullptr || !mail_core::text::is_valid_utf8(value))
        return parse_lenient(kDefaultDirectives);
    if (auto filter = parse(value)) return std::move(*filter);
    return parse_lenient(kDefaultDirectives);
}

bool LogFilter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!target.starts_with(d.target)) continue;
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    if (!best || best->level == Level::off) return false;
    return static_cast<int>(level) >= static_cast<int>(best->level);
}

std::string time_stamp(const timespec& time) {
    struct tm utc {};
    time_t seconds = time.tv_sec;
    if (!gmtime_r(&seconds, &utc)) return "<unknown time>";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long>(time.tv_nsec / 1000));
    return buf;
}

std::string format_record(const std::optional<timespec>& time, Level level, std::string_view target,
                          std::string_view message, std::span<const Field> fields) {
    std::string line = time ? time_stamp(*time) : std::string("<unknown time>");
    line += ' ';
    line += level_column(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        mail_core::credentials::append_json_string(line, mail_core::text::utf8_lossy(f.value));
    }
    line += '\n';
    return line;
}

std::optional<std::filesystem::path> log_directory(const char* home, const char* xdg_state_home) {
    if (xdg_state_home && xdg_state_home[0] == '/')
        return std::filesystem::path(xdg_state_home) / "orvanta";
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "state" / "orvanta";
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    while (!line.empty()) {
        ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& dir) {
    // The log names accounts and subjects: its folder and file are the user's only.
    (void)mail_core::text::create_private_dirs(dir);
    auto path = dir / kLogFileName;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogSizeLimit)
        (void)::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<LogFile>(fd);
}

void LogTarget::write(Level level, std::string_view target, std::string_view message,
                      std::span<const Field> fields) const {
    if (!file || !filter.enabled(target, level)) return;
    timespec now{};
    std::optional<timespec> time;
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) time = now;
    file->write(format_record(time, level, target, message, fields));
}

void install_glib_bridge(const LogTarget& target) {
    // GLib takes a writer once per process.
    static std::once_flag once;
    std::call_once(once, [&] {
        g_log_set_writer_func(glib_writer, const_cast<LogTarget*>(&target), nullptr);
    });
}

bool setup_logging() {
    auto dir = log_directory(std::getenv("HOME"), std::getenv("XDG_STATE_HOME"));
    if (!dir) return false;
    auto file = open_log_file(*dir);
    if (!file) return false;
    // Lives for the rest of the process: loggers and GLib keep pointers to it.
    static LogTarget target;
    target.file = std::move(file);
    target.filter = LogFilter::from_env(std::getenv("VTX_LOG"));
    mail_core::log::set_sink(std::make_shared<FileSink>(target));
    install_glib_bridge(target);
    return true;
}

void log_start_line() {
    mail_core::log::logger(kShellTarget)->info("{}", kStartText);
}

}  // namespace orvanta::shell::logging
