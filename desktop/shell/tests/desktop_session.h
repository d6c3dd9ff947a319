// What the desktop tests run the program in: a private X server (Xvfb) and a
// private session bus with no services to activate, a home folder of their own,
// and the program as a child process with pipes, whose WebKit processes are
// tracked until they are gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json.h"

namespace orvanta::shell::testing {

using Json = mail_core::model::json::Json;
using std::chrono::milliseconds;

// The time limits of the desktop tests; the defaults suit a loaded two-core
// machine, and a test may pass others.
struct DesktopLimits {
    milliseconds display_start{20'000};
    milliseconds window_ready{120'000};
    milliseconds answer{60'000};
    milliseconds mail_shows{90'000};
    milliseconds exit{30'000};
    milliseconds children_gone{15'000};
};

using Environment = std::map<std::string, std::string>;

class DesktopSession {
  public:
    // Starts Xvfb and the bus; `root` holds the home folder and the bus's files.
    DesktopSession(const std::filesystem::path& root, const DesktopLimits& limits = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The environment of programs in this session: DISPLAY, the bus, HOME and the
    // XDG folders under the root, no Wayland, no accessibility bridge.
    Environment environment() const;
    const std::filesystem::path& home() const { return home_; }
    // The program's log file under this home.
    std::filesystem::path log_file() const;

    // Runs a command in the session's environment and returns its standard output.
    std::string run(const std::vector<std::string>& argv) const;

  private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::string display_;
    std::string bus_address_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
};

// A program started with its standard input and output as pipes and its standard
// error into a file.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const Environment& env,
            const std::filesystem::path& stderr_file);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The next line on standard output, none after `limit` or at its end.
    std::optional<std::string> read_line(milliseconds limit);
    // Waits for a line that is a JSON object with "event" equal to `event`; other
    // lines are kept for later reads.
    std::optional<Json> wait_event(const std::string& event, milliseconds limit);
    // Sends a probe request and waits for the answer with the same id.
    Json request(Json request, milliseconds limit);
    // The exit status, none when it did not end within `limit`.
    std::optional<int> wait_exit(milliseconds limit);
    std::string standard_error() const;

    // The program's current child processes.
    std::vector<pid_t> children() const;

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::filesystem::path stderr_file_;
    std::string buffer_;
    std::vector<Json> kept_;
    int next_id_ = 0;
    std::optional<int> status_;
};

// Whether the process exists (and is not a zombie).
bool process_alive(pid_t pid);
// Waits until none of `pids` is alive; the ones still alive after `limit`.
std::vector<pid_t> wait_gone(const std::vector<pid_t>& pids, milliseconds limit);
// WebKit processes whose environment names `home` (the program's children, also
// after they were handed to init).
std::vector<pid_t> webkit_processes_of(const std::filesystem::path& home);
// The first two cores this process may run on, as taskset names them (the first
// twice when it may run on one).
std::pair<int, int> two_cores();

}  // namespace orvanta::shell::testing
