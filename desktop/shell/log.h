// The desktop program's log: the VTX_LOG filter (directives with prefix matching,
// the most specific one wins), the line format, the log file under the user's
// state folder (the size rule applied once at start, owner-only modes), and the
// installation that routes every logger of the program, and GLib's, GTK's and
// WebKit's own records, through one filter into that file.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::shell::logging {

enum class Level { trace, debug, info, warn, error, off };

// "trace", "debug", "info", "warn", "error" or "off" in any letter case.
std::optional<Level> parse_level(std::string_view text);

// One directive: an empty target applies to every record.
struct Directive {
    std::string target;
    Level level = Level::trace;
    bool operator==(const Directive&) const = default;
};

inline constexpr std::string_view kDefaultDirectives = "info,mail_core=debug";

class LogFilter {
  public:
    // Every directive must parse; none when one does not. Directives are separated
    // by ","; empty pieces are ignored. A piece is a level (for every target), a
    // target (every level of it) or "target=level". Targets are texts without
    // white space and without "=", "[", "]", "{" or "}" (span and field filters are
    // not accepted); numeric levels are not accepted either.
    static std::optional<LogFilter> parse(std::string_view text);
    // The same, skipping a directive that does not parse with a warning on
    // standard error.
    static LogFilter parse_lenient(std::string_view text);
    // The filter for a value of VTX_LOG: the default directives when unset, not
    // valid UTF-8 or with any directive that does not parse; none at all (nothing
    // passes) for the empty value.
    static LogFilter from_env(const char* value);

    // Whether a record of `target` at `level` passes: the directive with the
    // longest target that `target` begins with decides (a bare level is the least
    // specific; among equal targets the later one); no match drops the record.
    bool enabled(std::string_view target, Level level) const;

    const std::vector<Directive>& directives() const { return directives_; }

  private:
    std::vector<Directive> directives_;
};

// A further field of a library's record, printed after the message.
struct Field {
    std::string name;
    std::string value;
};

// RFC 3339 in UTC with six fractional digits: 2026-03-01T08:15:30.123456Z.
std::string time_stamp(const timespec& time);

// One log line: time stamp ("<unknown time>" without one), the level right-aligned
// in five columns, the target, ": ", the message, each field as
// ` name="value"` (quoted and escaped as a JSON string), and a line feed. No
// colour codes.
std::string format_record(const std::optional<timespec>& time, Level level, std::string_view target,
                          std::string_view message, std::span<const Field> fields = {});

inline constexpr std::uintmax_t kLogSizeLimit = 5'242'880;
inline constexpr std::string_view kLogFileName = "orvanta.log";

// The log folder: $XDG_STATE_HOME/orvanta when that is an absolute path, else
// $HOME/.local/state/orvanta; none without either.
std::optional<std::filesystem::path> log_directory(const char* home, const char* xdg_state_home);

// The file every record is appended to, shared by all threads: a line is
// formatted by the caller and written whole under the lock, so lines never
// interleave.
class LogFile {
  public:
    explicit LogFile(int fd) : fd_(fd) {}
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(std::string_view line);

  private:
    std::mutex mutex_;
    int fd_;
};

// Creates `dir` (missing folders owner-only, 0700), deletes orvanta.log there
// when it is larger than kLogSizeLimit, and opens it for appending (created 0600).
// None when it cannot be opened.
std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& dir);

// Where records go once installed.
struct LogTarget {
    std::shared_ptr<LogFile> file;
    LogFilter filter;

    // Formats and writes the record when the filter passes it.
    void write(Level level, std::string_view target, std::string_view message,
               std::span<const Field> fields = {}) const;
};

// The whole set-up of the program's start from the environment (HOME,
// XDG_STATE_HOME, VTX_LOG): opens the file and installs the filter and the file
// as the sink of every logger and as GLib's log writer. Without a file nothing is
// installed and false is returned.
bool setup_logging();

// Logs the start line. Called where the program really starts: a second launch
// that only shows the running program's window writes none.
void log_start_line();

// Routes GLib's structured and classic log records (their domains are the targets)
// into `target`. The first call counts; `target` must live until the process ends.
void install_glib_bridge(const LogTarget& target);

// The start line's text and target.
inline constexpr std::string_view kShellTarget = "orvanta_lib";
inline constexpr std::string_view kStartText = "Orvanta启动 v0.1.21";

}  // namespace orvanta::shell::logging
