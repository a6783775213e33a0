// The app as a user runs it, beside programs doing the same work, each a
// process of its own on one virtual display (Xvfb; started here when DISPLAY
// is not set), keys sent through XTest (xdotool):
// - typing into the screenplay with the synthetic script at 3,000 and 30,000
//   elements: the whole process's CPU per key (every thread's user and
//   system time, less what the idle process spends over the same time),
//   beside a bare QPlainTextEdit program holding the script's text, typed at
//   the same place: the top of page 1 (where a click lands), and with the
//   30,000-element script its middle and its end. Target ratio <= 1.5.
// - peak memory with the 30,000-element script after the typing: the whole
//   process's VmHWM, and what the script adds over the same program at rest
//   (started with an empty script), beside the QPlainTextEdit program that
//   also hosts the bundle in JavaScriptCore as the app does
//   (tarn_app_bench_hosted_text): target ratio <= 2, both ways. The bare
//   program's figures stand beside them in a row of their own.
// - the app at rest with the sample bundle after a minute: resident memory
//   and threads, with the file-backed pages of the codec, image and model
//   libraries it maps at start and never calls at rest counted apart;
//   beside the bare program at rest.
// The app loads a bundle of its own (TARN_RESOURCES_DIR) that mounts the
// editor over the window and listens to its events as a screen does; the
// bare reference is this binary run with --plain-text. Rounds alternate:
// app, reference, app, reference. `load` is the machine's one-minute load at the end.
#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "core/json_fields.h"
#include "core/utf.h"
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

// Where the keys go: the top of page 1 (clicked), or the end of the script's middle or last action.
enum class Caret { Top, Middle, End };

const char* caretName(Caret c) { return c == Caret::Top ? "top" : c == Caret::Middle ? "middle" : "end"; }

// The element the caret ends, and the caret's offset in the bare program's text.
struct Place {
    std::string elementId;
    std::int64_t offsetInElement = 0; // UTF-16 units
    std::int64_t textPosition = 0;    // in the text the bare program holds: one line per element
};

std::int64_t units(const std::string& utf8) { return static_cast<std::int64_t>(tarn::utf8ToUtf16(utf8).size()); }

std::optional<Place> placeOf(std::int64_t elements, Caret caret) {
    if (caret == Caret::Top || elements <= 0) return std::nullopt;
    const auto script = tarn::bench::spSyntheticScreenplay(sizeFor(elements));
    // An action paragraph, as a writer goes on with the prose: the last one, or the first past the middle.
    const bool back = caret == Caret::End;
    std::size_t at = back ? script.size() - 1 : script.size() / 2;
    while (script[at].type != "action" && (back ? at > 0 : at + 1 < script.size())) at = back ? at - 1 : at + 1;
    Place p;
    for (std::size_t i = 0; i < at; ++i) p.textPosition += units(script[i].text) + 1;
    p.elementId = script[at].id;
    p.offsetInElement = units(script[at].text);
    p.textPosition += p.offsetInElement;
    return p;
}

// The app's bundle: the editor over the window with the script, its events
// heard as a screen hears them; with a place, the caret put there and the
// editor focused (the bench does not click) before it says it is ready.
fs::path appResources(std::int64_t elements, Caret caret = Caret::Top) {
    fs::path dir = scratch() / ("app-" + std::to_string(elements) + "-" + caretName(caret));
    if (fs::exists(dir / "main.jsbundle")) return dir;
    fs::create_directories(dir);
    const std::string script =
        elements > 0 ? tarn::bench::spSyntheticScreenplayJson(sizeFor(elements)) : std::string("[]");
    const auto place = placeOf(elements, caret);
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
           "  const ready = () => requestAnimationFrame(() => requestAnimationFrame(() => Tarn.log('tarn-bench: "
           "ready')));\n";
    if (place) {
        out << "  const place = { kind: 'scrollTo', elementId: '" << place->elementId
            << "', offset: " << place->offsetInElement
            << ", select: true };\n"
               "  requestAnimationFrame(() => requestAnimationFrame(() => {\n"
               "    editor.call('command', JSON.stringify(place))\n"
               "      .then(() => editor.call('command', JSON.stringify({ kind: 'focus' })))\n"
               "      .then(ready);\n"
               "  }));\n";
    } else {
        out << "  ready();\n";
    }
    out << "})();\n";
    return dir;
}

fs::path plainText(std::int64_t elements) {
    fs::path file = scratch() / ("plain-" + std::to_string(elements) + ".txt");
    if (fs::exists(file)) return file;
    std::ofstream out(file);
    if (elements > 0)
        for (const auto& e : tarn::bench::spSyntheticScreenplay(sizeFor(elements))) out << e.text << "\n";
    return file;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The three programs: the app, the QPlainTextEdit program that hosts the
// bundle in JavaScriptCore, and the bare QPlainTextEdit program.
enum class Program { App, Hosted, Bare };

const char* programName(Program p) { return p == Program::App ? "app" : p == Program::Hosted ? "hosted" : "bare"; }
const char* typedMarker(Program p) {
    return p == Program::App ? "tarn-bench: typed" : p == Program::Hosted ? "hosted-text: typed" : "plain-text: typed";
}

// Every shown window of the program, the largest first.
std::vector<std::string> windowsOf(pid_t pid) {
    std::vector<std::pair<long, std::string>> found;
    std::istringstream ids(
        run("timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        const std::string geometry = run("xdotool getwindowgeometry " + id);
        int w = 0, h = 0;
        if (const auto at = geometry.find("Geometry: "); at != std::string::npos)
            std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w, &h);
        found.emplace_back(long(w) * h, id);
    }
    std::sort(found.rbegin(), found.rend());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [area, id] : found) out.push_back(id);
    return out;
}

// The program's largest shown window focused; with `click`, clicked into at
// its middle (which also puts the caret there), else the pointer kept off it.
bool focusWindow(pid_t pid, bool click) {
    const auto windows = windowsOf(pid);
    if (windows.empty()) return false;
    const std::string& best = windows.front();
    if (click)
        run("xdotool windowfocus --sync " + best + " mousemove --window " + best + " " +
            std::to_string(kWindowWidth / 2) + " " + std::to_string(kWindowHeight / 3) + " click 1 2>/dev/null");
    else
        run("xdotool mousemove 1279 799 windowfocus --sync " + best + " 2>/dev/null");
    // Without a window manager the focus is the bench's to give: checked, as the keys go where it is.
    for (int i = 0; i < 50; ++i) {
        if (run("xdotool getwindowfocus 2>/dev/null").find(best) == 0) return true;
        std::this_thread::sleep_for(100ms);
        run("xdotool windowfocus " + best + " 2>/dev/null");
    }
    return false;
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

// One program started, shown and ready to type into at `caret`; `elements` 0 is the empty script.
std::unique_ptr<Child> start(Program program, std::int64_t elements, int round, Caret caret = Caret::Top) {
    const fs::path home = scratch() / ("home-" + std::string(programName(program)) + std::to_string(round));
    fs::create_directories(home);
    const fs::path log = home / ("out-" + std::to_string(elements) + "-" + caretName(caret) + ".log");
    std::map<std::string, std::string> env{{"DISPLAY", display().name()}, {"QT_QPA_PLATFORM", "xcb"}};
    std::unique_ptr<Child> child;
    std::string ready = "tarn-bench: ready";
    if (program == Program::App) {
        env["TARN_HOME"] = home.string();
        env["TARN_RESOURCES_DIR"] = appResources(elements, caret).string();
        child = std::make_unique<Child>(std::vector<std::string>{TARN_APP_PROGRAM}, env, log);
    } else if (program == Program::Hosted) {
        child = std::make_unique<Child>(
            std::vector<std::string>{TARN_APP_HOSTED_REFERENCE, (appResources(elements) / "main.jsbundle").string()},
            env, log);
    } else {
        std::vector<std::string> argv{selfPath(), "--plain-text", plainText(elements).string()};
        if (const auto place = placeOf(elements, caret)) argv.push_back(std::to_string(place->textPosition));
        child = std::make_unique<Child>(argv, env, log);
        ready = "plain-text: ready";
    }
    if (!child->waitFor(ready)) return nullptr;
    if (program == Program::App) {
        // The app's window as the references': every program repaints the same area.
        for (const auto& w : windowsOf(child->pid()))
            run("xdotool windowsize " + w + " " + std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight) +
                " 2>/dev/null");
    }
    if (!focusWindow(child->pid(), caret == Caret::Top)) return nullptr;
    std::this_thread::sleep_for(1s); // the click's repaint and the resize's layout pass
    return child;
}

std::string describe(std::int64_t elements, Caret caret) {
    if (caret == Caret::Top) return "caret at the top of page 1 (clicked)";
    const auto place = placeOf(elements, caret);
    return std::string("caret at the end of the ") + (caret == Caret::End ? "last" : "middle") + " action (" +
           (place ? place->elementId : "?") + ")";
}

void BM_AppTypingCpuPerKey(benchmark::State& state, Caret caret) {
    const std::int64_t n = state.range(0);
    if (display().name().empty()) return state.SkipWithError("no display (Xvfb)");
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        for (Program p : {Program::App, Program::Bare}) {
            auto child = start(p, n, round, caret);
            if (!child)
                return state.SkipWithError(p == Program::App ? "the app did not come up"
                                                             : "the reference did not come up");
            (p == Program::App ? ours : theirs).push_back(typeAndMeasure(child->pid()) * 1000);
            if (!child->waitFor(typedMarker(p), 5s))
                return state.SkipWithError((std::string("the keys did not reach the ") + programName(p)).c_str());
        }
        ++round;
    }
    const double a = median(ours), b = median(theirs);
    state.counters["cpu_ms_per_key"] = a;
    state.counters["bare_cpu_ms_per_key"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    double worst = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (theirs[i] > 0) worst = std::max(worst, ours[i] / theirs[i]);
    state.counters["worst_ratio"] = worst;
    state.counters["target"] = 1.5;
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel("app / bare QPlainTextEdit program, CPU per key, " + describe(n, caret) + "; " +
                   tarn::bench::verdict(a, b, tarn::bench::Better::Lower));
}

BENCHMARK_CAPTURE(BM_AppTypingCpuPerKey, caret_top, Caret::Top)
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppTypingCpuPerKey, caret_middle, Caret::Middle)
    ->Arg(30000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppTypingCpuPerKey, caret_end, Caret::End)
    ->Arg(30000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

struct Memory {
    double hwm = 0, anon = 0, file = 0, rest = 0, restAnon = 0, restFile = 0;
};

double median(const std::vector<Memory>& rounds, double Memory::*field) {
    std::vector<double> x;
    x.reserve(rounds.size());
    for (const auto& m : rounds) x.push_back(m.*field);
    return median(std::move(x));
}

Memory measureMemory(Program program, std::int64_t n, int round) {
    Memory m;
    {
        auto rest = start(program, 0, round);
        if (!rest) return m;
        std::this_thread::sleep_for(2s);
        auto s = statusKb(rest->pid());
        m.rest = s["VmRSS"] / 1024;
        m.restAnon = s["RssAnon"] / 1024;
        m.restFile = (s["RssFile"] + s["RssShmem"]) / 1024;
    }
    auto loaded = start(program, n, round);
    if (!loaded) return m;
    typeAndMeasure(loaded->pid());
    auto s = statusKb(loaded->pid());
    m.hwm = s["VmHWM"] / 1024;
    m.anon = s["RssAnon"] / 1024;
    m.file = (s["RssFile"] + s["RssShmem"]) / 1024;
    return m;
}

// Three rounds of the three programs in turn, taken once for the two memory rows.
struct MemoryRounds {
    std::map<Program, std::vector<Memory>> by;
    std::string failed;
};

const MemoryRounds& memoryRounds(std::int64_t n) {
    static std::map<std::int64_t, MemoryRounds> taken;
    if (auto it = taken.find(n); it != taken.end()) return it->second;
    MemoryRounds& r = taken[n];
    for (int round = 100; round < 103 && r.failed.empty(); ++round)
        for (Program p : {Program::App, Program::Hosted, Program::Bare}) {
            r.by[p].push_back(measureMemory(p, n, round));
            if (r.by[p].back().hwm <= 0) r.failed = std::string("the ") + programName(p) + " program did not come up";
        }
    return r;
}

// The app's peak and added memory over `reference`'s; counters named for what the reference is.
void reportMemory(benchmark::State& state, Program reference, const std::string& what) {
    const std::int64_t n = state.range(0);
    if (display().name().empty()) return state.SkipWithError("no display (Xvfb)");
    for (auto _ : state) benchmark::DoNotOptimize(memoryRounds(n));
    const MemoryRounds& r = memoryRounds(n);
    if (!r.failed.empty()) return state.SkipWithError(r.failed.c_str());
    const auto& ours = r.by.at(Program::App);
    const auto& theirs = r.by.at(reference);
    const std::string ref = programName(reference);
    const double a = median(ours, &Memory::hwm), b = median(theirs, &Memory::hwm);
    const double addA = a - median(ours, &Memory::rest), addB = b - median(theirs, &Memory::rest);
    state.counters["peak_mb"] = a;
    state.counters[ref + "_peak_mb"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["added_mb"] = addA;
    state.counters[ref + "_added_mb"] = addB;
    state.counters["added_ratio"] = addB > 0 ? addA / addB : 0;
    state.counters["rest_mb"] = median(ours, &Memory::rest);
    state.counters[ref + "_rest_mb"] = median(theirs, &Memory::rest);
    state.counters["anon_mb"] = median(ours, &Memory::anon);
    state.counters["file_mb"] = median(ours, &Memory::file);
    state.counters["added_anon_mb"] = median(ours, &Memory::anon) - median(ours, &Memory::restAnon);
    state.counters["added_file_mb"] = median(ours, &Memory::file) - median(ours, &Memory::restFile);
    state.counters[ref + "_added_anon_mb"] = median(theirs, &Memory::anon) - median(theirs, &Memory::restAnon);
    state.counters[ref + "_added_file_mb"] = median(theirs, &Memory::file) - median(theirs, &Memory::restFile);
    if (reference == Program::Hosted) state.counters["target"] = 2;
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel(what + "; whole: " + tarn::bench::betterSide(a, b, tarn::bench::Better::Lower) + ", added: " +
                   tarn::bench::betterSide(addA, addB, tarn::bench::Better::Lower) + " (the lower figure wins)");
}

void BM_AppPeakMemory(benchmark::State& state) {
    reportMemory(state, Program::Hosted,
                 "app / QPlainTextEdit program hosting the bundle in JavaScriptCore, whole process and added over "
                 "rest, target <= 2 both");
}
void BM_AppPeakMemoryBesideBareEditor(benchmark::State& state) {
    reportMemory(state, Program::Bare, "app / bare QPlainTextEdit program (no script engine), no target");
}
BENCHMARK(BM_AppPeakMemory)->Arg(30000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppPeakMemoryBesideBareEditor)->Arg(30000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Libraries the program maps at start: its dynamic dependencies (resolved),
// and what it has mapped once its window is up, such as Qt's image-format
// plugins and the libraries they bring.
std::set<std::string> startLibraries(const std::string& program, pid_t pid) {
    std::set<std::string> out;
    std::istringstream lines(run("ldd '" + program + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find("=> /");
        if (arrow == std::string::npos) continue;
        std::string path = line.substr(arrow + 3);
        path = path.substr(0, path.find(" ("));
        std::error_code ec;
        const auto real = fs::canonical(path, ec);
        if (!ec) out.insert(real.string());
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find(" /");
            slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            out.insert(line.substr(slash + 1));
    return out;
}

// Codec, image-format and model libraries: a session at rest plays, reads or
// shows nothing through them (FFmpeg's are bound on first use already).
bool unusedAtRest(const std::string& path) {
    static const std::regex kinds(
        "lib(x264|x265|de265|aom|dav1d|vpx|SvtAv1Enc|SvtAv1Dec|rav1e|openh264|av(codec|format|filter|device|util)|"
        "sw(scale|resample)|postproc|sndfile|FLAC|opus|vorbis|vorbisenc|vorbisfile|ogg|mpg123|mp3lame|speex|"
        "theora|theoraenc|theoradec|gsm|twolame|shine|codec2|soxr|" // codecs
        "heif|OpenEXR|OpenEXRCore|OpenEXRUtil|Iex|IlmThread|Imath|exif|tiff|webp|webpmux|webpdemux|jbig|Lerc|mng|"
        "jxl|jxl_threads|openjp2|avif|raw|gif|"                               // image formats
        "assimp|draco|minizip|poly2tri|IrrXML)([-_][0-9_.]+)?\\.so(\\..*)?"); // model formats
    return std::regex_match(fs::path(path).filename().string(), kinds);
}

struct Rest {
    double rss = 0, anon = 0, file = 0, unusedLibs = 0, threads = 0;
    int unusedCount = 0;
};

// Resident memory now, with the file-backed pages of start libraries unused at rest counted apart.
Rest restOf(pid_t pid, const std::set<std::string>& atStart) {
    Rest r;
    auto s = statusKb(pid);
    r.rss = s["VmRSS"] / 1024;
    r.anon = s["RssAnon"] / 1024;
    r.file = (s["RssFile"] + s["RssShmem"]) / 1024;
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) r.threads = std::atof(line.c_str() + 8);
    }
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::set<std::string> counted;
    std::string path;
    double rss = 0;
    auto flush = [&] {
        if (!path.empty() && atStart.count(path) && unusedAtRest(path)) {
            r.unusedLibs += rss / 1024;
            counted.insert(path);
        }
        rss = 0;
    };
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') { // a mapping's header
            flush();
            std::string perms, offset, dev, inode;
            fields >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, path);
            if (inode == "0") path.clear();
        } else if (first == "Rss:") {
            double kb = 0;
            fields >> kb;
            rss += kb;
        } else if (first == "Anonymous:") { // copied-on-write pages are the program's own
            double kb = 0;
            fields >> kb;
            rss -= kb;
        }
    }
    flush();
    r.unusedCount = static_cast<int>(counted.size());
    return r;
}

// The app with the sample bundle (and the bare program, empty) left alone for a minute, side by side.
void BM_AppAtRest(benchmark::State& state) {
    if (display().name().empty()) return state.SkipWithError("no display (Xvfb)");
    std::vector<Rest> ours, theirs;
    int round = 200;
    for (auto _ : state) {
        const fs::path home = scratch() / ("home-rest" + std::to_string(round));
        fs::create_directories(home);
        Child app({TARN_APP_PROGRAM},
                  {{"DISPLAY", display().name()}, {"QT_QPA_PLATFORM", "xcb"}, {"TARN_HOME", home.string()}},
                  home / "app.log");
        Child bare({selfPath(), "--plain-text", plainText(0).string()},
                   {{"DISPLAY", display().name()}, {"QT_QPA_PLATFORM", "xcb"}}, home / "bare.log");
        if (windowsOf(app.pid()).empty() || !bare.waitFor("plain-text: ready"))
            return state.SkipWithError("a program did not come up");
        std::this_thread::sleep_for(5s); // the start's last steps: the bundle's first screen and its images
        const auto appAtStart = startLibraries(TARN_APP_PROGRAM, app.pid());
        const auto bareAtStart = startLibraries(selfPath(), bare.pid());
        std::this_thread::sleep_for(55s);
        if (!app.running()) return state.SkipWithError("the app ended");
        ours.push_back(restOf(app.pid(), appAtStart));
        theirs.push_back(restOf(bare.pid(), bareAtStart));
        ++round;
    }
    auto med = [](const std::vector<Rest>& v, double Rest::*f) {
        std::vector<double> x;
        x.reserve(v.size());
        for (const auto& r : v) x.push_back(r.*f);
        return median(std::move(x));
    };
    const double rss = med(ours, &Rest::rss), unused = med(ours, &Rest::unusedLibs);
    state.counters["rss_mb"] = rss;
    state.counters["held_mb"] = rss - unused;
    state.counters["unused_libs_mb"] = unused;
    state.counters["unused_libs"] = ours.empty() ? 0 : ours.front().unusedCount;
    state.counters["anon_mb"] = med(ours, &Rest::anon);
    state.counters["file_mb"] = med(ours, &Rest::file);
    state.counters["threads"] = med(ours, &Rest::threads);
    state.counters["bare_rss_mb"] = med(theirs, &Rest::rss);
    state.counters["bare_threads"] = med(theirs, &Rest::threads);
    state.counters["ratio"] = med(theirs, &Rest::rss) > 0 ? rss / med(theirs, &Rest::rss) : 0;
    state.counters["target_mb"] = 100;
    state.counters["target_threads"] = 20;
    state.counters["load"] = tarn::bench::machineLoad();
    state.SetLabel("the app with the sample bundle after a minute; held = rss less the file-backed pages of the "
                   "codec, image and model libraries mapped at start and unused at rest; targets absolute (held "
                   "memory, threads), ratio = app's rss / bare program's (context); " +
                   tarn::bench::verdict(rss, med(theirs, &Rest::rss), tarn::bench::Better::Lower));
}
BENCHMARK(BM_AppAtRest)->Iterations(3)->Unit(benchmark::kMillisecond);

// The bare reference: the script's text in a shown QPlainTextEdit, in the
// editor's font; with a position, the caret put there and the view focused.
int runPlainText(int argc, char** argv, const char* file, std::optional<int> caret) {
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
    QTimer::singleShot(0, [&edit, caret] {
        if (caret) {
            QTextCursor c(edit.document());
            c.setPosition(std::clamp(*caret, 0, edit.document()->characterCount() - 1));
            edit.setTextCursor(c);
            edit.centerCursor();
            edit.setFocus();
        }
        std::printf("plain-text: ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--plain-text") == 0)
        return runPlainText(argc, argv, argv[2], argc == 4 ? std::optional<int>(std::atoi(argv[3])) : std::nullopt);
    // --resources N [top|middle|end]: writes the app's bundle with N elements
    // and prints its folder, for profiling the app by hand.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--resources") == 0) {
        const std::string at = argc == 4 ? argv[3] : "top";
        const Caret caret = at == "end" ? Caret::End : at == "middle" ? Caret::Middle : Caret::Top;
        std::printf("%s\n", appResources(std::atoll(argv[2]), caret).c_str());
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
