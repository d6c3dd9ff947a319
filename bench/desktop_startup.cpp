// Start-up of the desktop program over a large store: the time from exec to the
// first painted message list (reported by the page itself) and the memory of all
// the program's processes (the UI process and WebKit's web and network processes)
// once the list shows. Runs orvanta-desktop with the test probe under a private
// Xvfb and session bus. See bench/README.md.
//
// Usage: bench_desktop_startup [--runs N] [--messages N] [--corpus DIR]
// The store (100,000 messages unless --messages says otherwise) is built once into
// DIR (default: a folder beside this program named after the count) and reused by
// later runs.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop_corpus.h"
#include "desktop_session.h"
#include "fixture/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvanta::shell::testing::DesktopSession;
using orvanta::shell::testing::Json;
using orvanta::shell::testing::Program;

std::int64_t kMessages = 100'000;

std::int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A "Name:   N kB" line of a /proc file, in kB; 0 when absent.
long kb_field(const std::string& text, const std::string& name) {
    auto at = text.find("\n" + name + ":");
    if (at == std::string::npos) at = text.starts_with(name + ":") ? 0 : std::string::npos;
    if (at == std::string::npos) return 0;
    return std::strtol(text.c_str() + text.find(':', at) + 1, nullptr, 10);
}

struct Memory {
    double cpu_s = 0;        // CPU time of all processes so far
    double pss_mb = 0;       // all processes
    double peak_rss_mb = 0;  // all processes, each its own peak
    std::vector<std::pair<std::string, double>> pss_by_process;
};

Memory memory_of(Program& app) {
    Memory m;
    std::vector<pid_t> pids{app.pid()};
    for (pid_t c : app.children()) pids.push_back(c);
    for (pid_t p : pids) {
        auto base = "/proc/" + std::to_string(p);
        double pss = kb_field(read_all(base + "/smaps_rollup"), "Pss") / 1024.0;
        m.pss_mb += pss;
        m.peak_rss_mb += kb_field(read_all(base + "/status"), "VmHWM") / 1024.0;
        auto stat = read_all(base + "/stat");
        if (auto close = stat.rfind(')'); close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 2));
            std::string skip;
            for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
            double utime = 0, stime = 0;
            fields >> utime >> stime;
            m.cpu_s += (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        auto comm = read_all(base + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        m.pss_by_process.emplace_back(comm, pss);
    }
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path corpus;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view arg = argv[i];
        if (arg == "--runs") runs = std::stoi(argv[i + 1]);
        if (arg == "--messages") kMessages = std::stoll(argv[i + 1]);
        if (arg == "--corpus") corpus = argv[i + 1];
    }
    if (corpus.empty())
        corpus = fs::path(argv[0]).parent_path() / ("desktop-corpus-" + std::to_string(kMessages));
    try {
        orvanta::bench::build_corpus(corpus, kMessages);
        orvanta::testing::TempDir root("orvanta-bench-desktop");
        DesktopSession session(root.path());
        std::vector<double> paints, cpus, pss, peaks, settled;
        for (int run = 0; run < runs; ++run) {
            auto env = session.environment();
            env["VTX_DATA_DIR"] = corpus.string();
            auto t0 = now_ms();
            Program app({ORVANTA_DESKTOP_PROBE, "--report-paint"}, env, root.path() / "app.err");
            auto painted = app.wait_event("painted", std::chrono::seconds(120));
            if (!painted) throw std::runtime_error("no list painted: " + app.standard_error());
            const double paint = static_cast<double>(painted->value("ms", std::int64_t(0)) - t0);
            auto at_paint = memory_of(app);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            auto later = memory_of(app);
            std::printf("run %d: first list painted %.0f ms after exec (%.2f s CPU); PSS %.0f MB (",
                        run + 1, paint, at_paint.cpu_s, at_paint.pss_mb);
            for (const auto& [name, mb] : at_paint.pss_by_process)
                std::printf(" %s %.0f", name.c_str(), mb);
            std::printf(" ); 5 s later PSS %.0f MB, peak RSS %.0f MB\n", later.pss_mb,
                        later.peak_rss_mb);
            std::fflush(stdout);
            paints.push_back(paint);
            cpus.push_back(at_paint.cpu_s);
            pss.push_back(at_paint.pss_mb);
            settled.push_back(later.pss_mb);
            peaks.push_back(later.peak_rss_mb);
            auto children = app.children();
            app.wait_event("ready", std::chrono::seconds(30));
            app.request(Json{{"op", "quit"}}, std::chrono::seconds(30));
            app.wait_exit(std::chrono::seconds(30));
            orvanta::shell::testing::wait_gone(children, std::chrono::seconds(15));
        }
        std::printf(
            "median of %d: first list %.0f ms, PSS at the list %.0f MB, 5 s later %.0f MB, "
            "peak RSS %.0f MB\n",
            runs, median(paints), median(pss), median(settled), median(peaks));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_desktop_startup: %s\n", e.what());
        return 1;
    }
    return 0;
}
