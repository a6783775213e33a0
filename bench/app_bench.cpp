// The app as a user runs it, beside a QPlainTextEdit program doing the same
// work, each a process of its own on one virtual display (Xvfb; started here
// when DISPLAY is not set), keys sent through XTest (xdotool):
// - typing into the screenplay with the synthetic script at 3,000 and 30,000
//   elements: the whole process's CPU per key (every thread's user and
//   system time, less what the idle process spends over the same time),
//   beside QPlainTextEdit holding the script's text. Target ratio <= 1.5.
// - peak memory with the 30,000-element script after the typing: the whole
//   process's VmHWM, and what the script adds over the same program at rest
//   (started with an empty script); anonymous and file-backed resident
//   memory shown apart. Target ratio <= 2, both ways.
// The app loads a bundle of its own (TARN_RESOURCES_DIR) that mounts the
// editor over the window and listens to its events as a screen does; the
// reference is this binary run with --plain-text. Rounds alternate: app,
// reference, app, reference. `load` is the machine's one-minute load at the end.
#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_fields.h"
#include "sp_bench_stats.h"
#include "sp_synthetic_screenplay.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kKeys = 200;         // letters typed per round: CPU time counts in 10 ms ticks
constexpr int kKeyDelayMs = 50;    // a fast typist's pace
constexpr int kWindowWidth = 1200; // both programs' windows
constexpr int kWindowHeight = 760;

tarn::bench::SPSyntheticSize sizeFor(std::int64_t elements) {
    return tarn::bench::SPSyntheticSize{static_cast<int>(elements), elements * 200000 / 3000, 1};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

fs::path scratch() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/tarn-app-bench-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        return fs::path(made ? made : "/tmp");
    }();
    return dir;
}

// A spawned program with its output in a file; ended and reaped when dropped.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log)
        : log_(log) {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string item(*e);
            if (!env.count(item.substr(0, item.find('=')))) envText.push_back(item);
        }
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Waits until the program's output holds `marker`.
    bool waitFor(const std::string& marker, std::chrono::seconds limit = 180s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until && running()) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find(marker) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    fs::path log_;
};

// What a command prints, or empty.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The display the programs share: DISPLAY, else an Xvfb of our own.
class Display {
public:
    Display() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) {
            name_ = d;
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        char* argv[] = {
            const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
            const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1280x800x24"),
            const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, argv, environ) != 0) xvfb_ = 0;
        ::close(fds[1]);
        std::string number;
        char c;
        while (xvfb_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1); // for xdotool
    }
    ~Display() {
        if (xvfb_ <= 0) return;
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t xvfb_ = 0;
};

Display& display() {
    static Display d;
    return d;
}

// Every thread's user and system time so far, the ones that ended included.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<std::string, double> statusKb(pid_t pid) {
    std::map<std::string, double> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && line.find("kB") != std::string::npos)
            out[line.substr(0, colon)] = std::atof(line.c_str() + colon + 1);
    }
    return out;
}

// The program's largest shown window, focused and clicked into at its middle.
bool focusWindow(pid_t pid) {
    std::string best;
    long bestArea = 0;
    std::istringstream ids(run("xdotool search --sync --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        const std::string geometry = run("xdotool getwindowgeometry " + id);
        int w = 0, h = 0;
        if (const auto at = geometry.find("Geometry: "); at != std::string::npos)
            std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w, &h);
        if (long(w) * h > bestArea) {
            bestArea = long(w) * h;
            best = id;
        }
    }
    if (best.empty()) return false;
    run("xdotool windowfocus --sync " + best + " mousemove --window " + best + " " + std::to_string(kWindowWidth / 2) +
        " " + std::to_string(kWindowHeight / 3) + " click 1 2>/dev/null");
    return true;
}

// The process's CPU while nothing happens, per second.
double idleRate(pid_t pid) {
    const double c0 = cpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds(pid) - c0) / seconds;
}

// Types kKeys letters and waits for the program to settle; CPU seconds per key beyond idle.
double typeAndMeasure(pid_t pid) {
    const double idle = idleRate(pid);
    std::string letters;
    for (int i = 0; i < kKeys; ++i) letters += static_cast<char>('a' + i % 26);
    const double c0 = cpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    run("xdotool type --delay " + std::to_string(kKeyDelayMs) + " " + letters);
    std::this_thread::sleep_for(1s); // the last keys' reports and repaints
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (cpuSeconds(pid) - c0 - idle * seconds) / kKeys;
}

// The app's bundle: the editor over the window with the script, its events heard as a screen hears them.
fs::path appResources(std::int64_t elements) {
    const fs::path dir = scratch() / ("app-" + std::to_string(elements));
    if (fs::exists(dir / "main.jsbundle")) return dir;
    fs::create_directories(dir);
    const std::string script =
        elements > 0 ? tarn::bench::spSyntheticScreenplayJson(sizeFor(elements)) : std::string("[]");
    std::ofstream out(dir / "main.jsbundle");
    out << "(function () {\n"
           "  const editor = Tarn.createView('TarnScreenplayView', { elementsJson: "
        << tarn::json::dumpJson(tarn::Json(script))
        << ", revision: '1', format: 'a4', viewMode: 'pages', zoom: 1, colorScheme: 'light', "
           "style: { flexGrow: 1 } });\n"
           "  const seen = { patches: 0, selection: null, visible: null, history: null };\n"
           "  editor.addListener('onEditorPatch', (e) => {\n"
           "    seen.patches++;\n"
           "    seen.lastPatch = e.patch;\n"
           "    Tarn.log('tarn-bench: typed');\n"
           "  });\n"
           "  editor.addListener('onEditorSelection', (e) => { seen.selection = e; });\n"
           "  editor.addListener('onEditorVisible', (e) => { seen.visible = e; });\n"
           "  editor.addListener('onEditorHistory', (e) => { seen.history = e; });\n"
           "  const root = Tarn.createView('View', { style: { flexGrow: 1 } }, []);\n"
           "  root.appendChild(editor);\n"
           "  root.mount();\n"
           "  requestAnimationFrame(() => requestAnimationFrame(() => Tarn.log('tarn-bench: ready')));\n"
           "})();\n";
    return dir;
}

fs::path plainText(std::int64_t elements) {
    const fs::path file = scratch() / ("plain-" + std::to_string(elements) + ".txt");
    if (fs::exists(file)) return file;
    std::ofstream out(file);
    if (elements > 0)
        for (const auto& e : tarn::bench::spSyntheticScreenplay(sizeFor(elements))) out << e.text << "\n";
    return file;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// One program started, shown and ready to type into; `elements` 0 is the empty script.
std::unique_ptr<Child> start(bool app, std::int64_t elements, int round) {
    const fs::path home = scratch() / ("home-" + std::string(app ? "app" : "plain") + std::to_string(round));
    fs::create_directories(home);
    const fs::path log = home / ("out-" + std::to_string(elements) + ".log");
    std::map<std::string, std::string> env{{"DISPLAY", display().name()}, {"QT_QPA_PLATFORM", "xcb"}};
    std::unique_ptr<Child> child;
    if (app) {
        env["TARN_HOME"] = home.string();
        env["TARN_RESOURCES_DIR"] = appResources(elements).string();
        child = std::make_unique<Child>(std::vector<std::string>{TARN_APP_PROGRAM}, env, log);
    } else {
        child = std::make_unique<Child>(
            std::vector<std::string>{selfPath(), "--plain-text", plainText(elements).string()}, env, log);
    }
    if (!child->waitFor(app ? "tarn-bench: ready" : "plain-text: ready")) return nullptr;
    if (app) {
        // The app's window as the reference's: both programs repaint the same area.
        run("xdotool search --sync --onlyvisible --pid " + std::to_string(child->pid()) +
            " | while read w; do xdotool windowsize $w " + std::to_string(kWindowWidth) + " " +
            std::to_string(kWindowHeight) + "; done 2>/dev/null");
    }
    if (!focusWindow(child->pid())) return nullptr;
    std::this_thread::sleep_for(1s); // the click's repaint and the resize's layout pass
    return child;
}

void BM_AppTypingCpuPerKey(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    if (display().name().empty()) return state.SkipWithError("no display (Xvfb)");
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        for (bool app : {true, false}) {
            auto child = start(app, n, round);
            if (!child) return state.SkipWithError(app ? "the app did not come up" : "the reference did not come up");
            (app ? ours : theirs).push_back(typeAndMeasure(child->pid()) * 1000);
            if (!child->waitFor(app ? "tarn-bench: typed" : "plain-text: typed", 5s))
                return state.SkipWithError("the keys did not reach the text");
        }
        ++round;
    }
    const double a = median(ours), b = median(theirs);
    state.counters["cpu_ms_per_key"] = a;
    state.counters["plain_cpu_ms_per_key"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["worst_ratio"] = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (theirs[i] > 0)
            state.counters["worst_ratio"] = std::max<double>(state.counters["worst_ratio"], ours[i] / theirs[i]);
    state.counters["target"] = 1.5;
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel("the app under X, whole process, keys through XTest");
}

struct Memory {
    double hwm = 0, anon = 0, file = 0, rest = 0, restAnon = 0, restFile = 0;
};

double median(const std::vector<Memory>& rounds, double Memory::*field) {
    std::vector<double> x;
    for (const auto& m : rounds) x.push_back(m.*field);
    return median(std::move(x));
}

Memory measureMemory(bool app, std::int64_t n, int round) {
    Memory m;
    {
        auto rest = start(app, 0, round);
        if (!rest) return m;
        std::this_thread::sleep_for(2s);
        auto s = statusKb(rest->pid());
        m.rest = s["VmRSS"] / 1024;
        m.restAnon = s["RssAnon"] / 1024;
        m.restFile = (s["RssFile"] + s["RssShmem"]) / 1024;
    }
    auto loaded = start(app, n, round);
    if (!loaded) return m;
    typeAndMeasure(loaded->pid());
    auto s = statusKb(loaded->pid());
    m.hwm = s["VmHWM"] / 1024;
    m.anon = s["RssAnon"] / 1024;
    m.file = (s["RssFile"] + s["RssShmem"]) / 1024;
    return m;
}

void BM_AppPeakMemory(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    if (display().name().empty()) return state.SkipWithError("no display (Xvfb)");
    std::vector<Memory> ours, theirs;
    int round = 100;
    for (auto _ : state) {
        ours.push_back(measureMemory(true, n, round));
        theirs.push_back(measureMemory(false, n, round));
        if (ours.back().hwm <= 0 || theirs.back().hwm <= 0) return state.SkipWithError("a program did not come up");
        ++round;
    }
    const double a = median(ours, &Memory::hwm), b = median(theirs, &Memory::hwm);
    const double addA = a - median(ours, &Memory::rest), addB = b - median(theirs, &Memory::rest);
    state.counters["peak_mb"] = a;
    state.counters["plain_peak_mb"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["rest_mb"] = median(ours, &Memory::rest);
    state.counters["plain_rest_mb"] = median(theirs, &Memory::rest);
    state.counters["added_mb"] = addA;
    state.counters["plain_added_mb"] = addB;
    state.counters["added_ratio"] = addB > 0 ? addA / addB : 0;
    state.counters["anon_mb"] = median(ours, &Memory::anon);
    state.counters["file_mb"] = median(ours, &Memory::file);
    state.counters["added_anon_mb"] = median(ours, &Memory::anon) - median(ours, &Memory::restAnon);
    state.counters["added_file_mb"] = median(ours, &Memory::file) - median(ours, &Memory::restFile);
    state.counters["plain_anon_mb"] = median(theirs, &Memory::anon);
    state.counters["plain_file_mb"] = median(theirs, &Memory::file);
    state.counters["plain_added_anon_mb"] = median(theirs, &Memory::anon) - median(theirs, &Memory::restAnon);
    state.counters["plain_added_file_mb"] = median(theirs, &Memory::file) - median(theirs, &Memory::restFile);
    state.counters["target"] = 2;
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel("the app under X, whole process and added over rest");
}

BENCHMARK(BM_AppTypingCpuPerKey)->Arg(3000)->Arg(30000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppPeakMemory)->Arg(30000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference: the script's text in a shown QPlainTextEdit, in the editor's font.
int runPlainText(int argc, char** argv, const char* file) {
    QApplication app(argc, argv);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    QPlainTextEdit edit;
    QFont f("Courier Prime");
    f.setPointSizeF(12);
    edit.setFont(f);
    edit.resize(kWindowWidth, kWindowHeight);
    edit.setPlainText(QString::fromStdString(text.str()));
    edit.show();
    QObject::connect(edit.document(), &QTextDocument::contentsChange, [](int, int, int added) {
        if (added > 0) {
            std::printf("plain-text: typed\n");
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(0, [] {
        std::printf("plain-text: ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--plain-text") == 0) return runPlainText(argc, argv, argv[2]);
    // --resources N: writes the app's bundle with N elements and prints its folder, for profiling the app by hand.
    if (argc == 3 && std::strcmp(argv[1], "--resources") == 0) {
        std::printf("%s\n", appResources(std::atoll(argv[2])).c_str());
        return 0;
    }
    display();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
