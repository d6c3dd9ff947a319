/*
 * Runs programs on a private X display and session bus and talks to them over pipes.
 * DesktopSession starts both servers, waits until each is up, and passes their addresses on
 * through environment(), which a Program receives when it starts. A Program's output arrives line
 * by line through read_line; request and wait_event both read from it, and objects that neither
 * was waiting for go into kept_, where wait_event looks first. The functions at the end read /proc
 * to find processes that outlive their program. A session has to outlive its programs, because its
 * destructor stops their display and bus.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fixture/process.h"
#include "fixture/temp_dir.h"

extern char** environ;

namespace orvanta::shell::testing {

namespace {

namespace fs = std::filesystem;
namespace json = mail_core::model::json;
using Clock = std::chrono::steady_clock;

// The null-terminated pointer array that posix_spawnp takes, together with the strings it points
// into. It must not be copied: the copy's pointers would still refer to the source's strings.
struct CArgs {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit CArgs(std::vector<std::string> items) : storage(std::move(items)) {
        // Pointers are taken once storage has its final size; a string added later could move the
        // others and leave them dangling.
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

CArgs env_block(const Environment& env) {
    std::vector<std::string> items;
    for (const auto& [k, v] : env) items.push_back(k + "=" + v);
    return CArgs(std::move(items));
}

// The variables a test keeps from its own environment; everything else comes
// from the session.
Environment base_environment() {
    Environment env;
    // A variable that is unset here stays absent in the child instead of becoming empty.
    for (const char* name : {"PATH", "LANG", "LC_ALL", "TMPDIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    return env;
}

bool wait_for(const std::function<bool()>& ready, milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the limit, so a condition that came true during the final sleep still
    // counts, and a limit of zero still tests once.
    return ready();
}

// A file that cannot be opened reads as empty, which the /proc readers below rely on when a
// process ends between being listed and being read.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent process id from /proc/PID/stat; -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
    auto stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it. In "812 (a) b) S 700" the rest starts at "S 700", which gives the
    // parent 700.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// A snapshot of the numeric entries in /proc; a process in it may be gone by the time the caller
// looks at it.
std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        auto name = e.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

}  // namespace

DesktopSession::DesktopSession(const fs::path& root, const DesktopLimits& limits)
    : root_(root), home_(root / "home") {
    fs::create_directories(home_);
    // Xvfb picks a free display and writes its number on standard output.
    auto xlog = root_ / "xvfb.log";
    xvfb_ = orvanta::testing::detail::spawn({"Xvfb", "-displayfd", "1", "-screen", "0",
                                             "1280x800x24", "-nolisten", "tcp", "-ac", "-noreset"},
                                            xlog);
    if (!wait_for(
            [&] {
                auto text = read_all(xlog);
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
                        // The log can hold other messages too, so only a line made wholly of
                        // digits counts: "99" gives the display ":99".
                        display_ = ":" + line;
                        return true;
                    }
                return false;
            },
            limits.display_start))
        throw std::runtime_error("Xvfb did not start: " + read_all(xlog));

    // A bus of our own without service folders, so nothing is activated on it.
    auto socket = root_ / "bus";
    auto config = root_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the process started here, so bus_ is the right one to stop
    // later.
    bus_ = orvanta::testing::detail::spawn(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
        root_ / "bus.log");
    // The socket file appears when the daemon binds its address, which is taken as the sign that
    // it is up.
    if (!wait_for([&] { return fs::exists(socket); }, limits.display_start))
        throw std::runtime_error("the session bus did not start: " + read_all(root_ / "bus.log"));
    bus_address_ = "unix:path=" + socket.string();
}

DesktopSession::~DesktopSession() {
    // Both ids start at -1, so only a server that was started is stopped; the bus goes before the
    // display.
    if (bus_ > 0) orvanta::testing::detail::stop(bus_);
    if (xvfb_ > 0) orvanta::testing::detail::stop(xvfb_);
}

Environment DesktopSession::environment() const {
    auto env = base_environment();
    env["DISPLAY"] = display_;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    env["HOME"] = home_.string();
    env["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home_ / ".cache").string();
    env["XDG_STATE_HOME"] = (home_ / ".local/state").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
    // The release check and sender icons stay on the machine.
    env["VTX_TEST_OFFLINE"] = "1";
    // Unlike the other XDG folders, the runtime folder is created here, on each call, and
    // restricted to its owner, as the XDG rules demand of it.
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["GTK_A11Y"] = "none";
    return env;
}

fs::path DesktopSession::log_file() const {
    // This has to agree with the XDG_STATE_HOME set in environment().
    return home_ / ".local/state/orvanta/orvanta.log";
}

std::string DesktopSession::run(const std::vector<std::string>& argv) const {
    // The ten seconds apply to each line, not to the whole command; a longer silence ends the
    // reading just as the end of output does. Text after the last newline is not returned, and
    // neither is the exit status. A command still running is ended by the destructor of `p`.
    Program p(argv, environment(), root_ / "command.err");
    std::string out;
    while (auto line = p.read_line(milliseconds(10'000))) out += *line + "\n";
    p.wait_exit(milliseconds(10'000));
    return out;
}

Program::Program(const std::vector<std::string>& argv, const Environment& env,
                 const fs::path& stderr_file)
    : stderr_file_(stderr_file) {
    int in[2], out[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child, while the copies made by dup2 below lose
    // the flag and stay open. Otherwise the child would hold the writing end of its own input and
    // not see it close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of 0 puts the child into a new process group numbered like its own pid, so the
    // destructor's kill(-pid_) also reaches helpers that stayed in the group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    CArgs args(argv);
    auto envp = env_block(env);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.get(), envp.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed by now: a copy of out[1] kept here would stop read_line from
    // ever seeing the end of output.
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Program::~Program() {
    // Closing the input first lets a program that reads it see the end. The output stays open
    // until the process is dealt with, so its last writes do not hit a closed pipe.
    if (in_ >= 0) ::close(in_);
    // Once the status is known the pid has been reaped and may belong to another process, so no
    // signal is sent then.
    if (!status_ && pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        if (!wait_exit(milliseconds(5000))) {
            ::kill(-pid_, SIGKILL);
            wait_exit(milliseconds(5000));
        }
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Program::read_line(milliseconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
        // The buffer is looked at before the clock, so a complete line that has already arrived is
        // returned even when no time is left.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            auto line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        // A timeout or an interrupted poll goes round again, and the clock above decides whether
        // to stop.
        if (n <= 0) continue;
        char buf[65536];
        ssize_t got = ::read(out_, buf, sizeof buf);
        if (got <= 0) return std::nullopt;
        // One read may bring several lines or part of one. After "a\nb" this call returns "a", and
        // "b" waits in the buffer for its newline.
        buffer_.append(buf, static_cast<std::size_t>(got));
    }
}

std::optional<Json> Program::wait_event(const std::string& event, milliseconds limit) {
    // Events put aside earlier come first, oldest first; the one found is removed so that it is
    // not reported twice.
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->value("event", std::string()) == event) {
            auto found = *it;
            kept_.erase(it);
            return found;
        }
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // The limit covers the whole wait: each read gets only what is left of it.
        auto line = read_line(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
        if (!line) return std::nullopt;
        auto value = json::parse(*line);
        // Lines that are not JSON objects, such as plain log output, are dropped, not kept.
        if (!value || !value->is_object()) continue;
        if (value->value("event", std::string()) == event) return *value;
        kept_.push_back(*value);
    }
    return std::nullopt;
}

Json Program::request(Json request, milliseconds limit) {
    // Ids count up from 1 and are not reused within a Program, so a late answer to a request that
    // timed out cannot pass for the answer to a later one.
    const int id = ++next_id_;
    request["id"] = id;
    auto text = json::dump(request).value_or("{}") + "\n";
    // A failed or partial write comes back as an object with "ok" false, the same shape as a
    // timeout below, so callers check one field.
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return Json{{"ok", false}, {"error", "the program does not read"}};
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        auto line = read_line(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
        if (!line) break;
        auto value = json::parse(*line);
        if (!value || !value->is_object()) continue;
        if (value->value("id", Json()) == Json(id)) return *value;
        // Events that arrive while the answer is awaited are put aside for wait_event.
        kept_.push_back(*value);
    }
    return Json{{"ok", false}, {"error", "no answer"}};
}

std::optional<int> Program::wait_exit(milliseconds limit) {
    // waitpid can collect a child just once, so later calls answer from the stored status.
    if (status_) return status_;
    auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A death by signal is reported as shells do it: SIGTERM, number 15, gives 143. A
            // normal exit gives its own code.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Program::standard_error() const {
    return read_all(stderr_file_);
}

// Direct children only. A process whose parent has died gets a new parent and drops out of this
// list, which is where webkit_processes_of helps.
std::vector<pid_t> Program::children() const {
    std::vector<pid_t> out;
    for (pid_t p : all_processes())
        if (parent_of(p) == pid_) out.push_back(p);
    return out;
}

bool process_alive(pid_t pid) {
    auto stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    // An ended process has no stat file and so reads as empty. A zombie still has one, with the
    // state "Z" two characters after the closing parenthesis.
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] != 'Z';
}

std::vector<pid_t> wait_gone(const std::vector<pid_t>& pids, milliseconds limit) {
    std::vector<pid_t> alive;
    wait_for(
        [&] {
            // The list is rebuilt on each round, so the result shows the last check and not
            // everything that was once alive.
            alive.clear();
            for (pid_t p : pids)
                if (process_alive(p)) alive.push_back(p);
            return alive.empty();
        },
        limit);
    return alive;
}

std::vector<pid_t> webkit_processes_of(const fs::path& home) {
    std::vector<pid_t> out;
    const std::string needle = "HOME=" + home.string();
    for (pid_t p : all_processes()) {
        auto base = "/proc/" + std::to_string(p);
        // The kernel cuts the name in comm to 15 characters, "WebKitWebProcess" to
        // "WebKitWebProces", so only the start is compared.
        if (!read_all(base + "/comm").starts_with("WebKit")) continue;
        auto env = read_all(base + "/environ");
        std::size_t at = 0;
        // The entries in environ end in a zero byte, and each is compared whole. A plain search
        // for "HOME=/t/home" would also hit "XDG_CACHE_HOME=/t/home/.cache" or "HOME=/t/home2".
        for (auto end = env.find('\0'); end != std::string::npos; end = env.find('\0', at)) {
            if (std::string_view(env).substr(at, end - at) == needle) {
                if (process_alive(p)) out.push_back(p);
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

std::pair<int, int> two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    // With cores 2 and 5 allowed the result is 2 and 5; with only 3 it is 3 twice; if the call
    // fails, the list stays empty and both become 0.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE && cores.size() < 2; ++i)
            if (CPU_ISSET(i, &set)) cores.push_back(i);
    while (cores.size() < 2) cores.push_back(cores.empty() ? 0 : cores[0]);
    return {cores[0], cores[1]};
}

}  // namespace orvanta::shell::testing
