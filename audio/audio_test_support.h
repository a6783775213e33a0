#pragma once
// Test fixtures made by the ffmpeg tool at test time, in the private
// temporary folder (inside the folders a URI may name).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_session.h"
#include "core/app_paths.h"

namespace tarn::audio::testing {

// Starts `program` (looked up on PATH) with exactly `envs`, its output
// going nowhere; the child's pid, or -1 when it could not start.
inline pid_t spawnQuiet(const std::string& program, std::vector<std::string> args, std::vector<std::string> envs) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline bool haveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::filesystem::path fixtureDir() {
    auto dir = *AppPaths::temporary() / "fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs the tool with its output silenced; true on exit status 0.
inline bool runTool(const std::string& args) {
    std::string cmd = args + " >/dev/null 2>&1 </dev/null";
    return std::system(cmd.c_str()) == 0;
}

inline std::string shellQuote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `ffmpeg -y <inputs> <output options> <file>`, made once per name.
inline std::filesystem::path makeFixture(const std::string& name, const std::string& args) {
    auto p = fixtureDir() / name;
    if (!std::filesystem::exists(p))
        runTool("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + shellQuote(p));
    return p;
}

inline std::string capture(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

inline std::vector<float> readFloats(const std::filesystem::path& p) {
    std::vector<float> out;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return out;
    float buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// A sound server of the test's own: `pulseaudio -n` with one null sink
// ("tarn_null", its monitor the capture source) and a socket in a private
// runtime folder, so the desktop's own server is never touched. ok() is
// false, with reason(), where it cannot start.
class PrivatePulse {
public:
    PrivatePulse() {
        if (!haveTool("pulseaudio")) {
            reason_ = "pulseaudio is not installed";
            return;
        }
        dir_ = fixtureDir() / ("pulse-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        socket_ = (dir_ / "native").string();
        start();
    }
    ~PrivatePulse() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // (Again) on the same socket, with only the null sink; false with reason() when it does not answer.
    bool start() {
        if (dir_.empty()) return false; // pulseaudio is missing
        stop();
        reason_.clear();
        const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.string();
        const std::string home = "HOME=" + dir_.string();
        const std::string pulsePath = "PULSE_RUNTIME_PATH=" + dir_.string();
        const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        const std::string sink = "--load=module-null-sink sink_name=tarn_null";
        const std::string native = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
        std::vector<std::string> args = {"pulseaudio",
                                         "--daemonize=no",
                                         "-n",
                                         "--exit-idle-time=-1",
                                         "--disable-shm=yes",
                                         "--log-target=stderr",
                                         "--log-level=error",
                                         sink,
                                         native};
        pid_ = spawnQuiet("pulseaudio", std::move(args), {runtime, home, pulsePath, path});
        if (pid_ < 0) {
            reason_ = "pulseaudio could not be started";
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (pactl("info")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reason_ = "pulseaudio did not answer on its socket";
        stop();
        return false;
    }

    bool ok() const { return pid_ > 0 && reason_.empty(); }
    const std::string& reason() const { return reason_; }
    std::string server() const { return "unix:" + socket_; }
    // `pactl <args>` against this server; true on exit status 0.
    bool pactl(const std::string& args, std::string* out = nullptr) const {
        std::string cmd = "PULSE_SERVER=" + shellQuote(server()) + " pactl " + args + " 2>/dev/null";
        if (!out) return runTool(cmd);
        *out = capture(cmd);
        return !out->empty();
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    std::string reason_;
    pid_t pid_ = -1;
};

// A route that tests set, and reports they fire by hand.
class FakeRouteSource : public AudioRouteSource {
public:
    void start(OnEvent onEvent) override {
        std::lock_guard<std::mutex> l(m_);
        onEvent_ = std::move(onEvent);
    }
    void stop() override {
        std::lock_guard<std::mutex> l(m_);
        onEvent_ = nullptr;
    }
    AudioRoute route() const override {
        std::lock_guard<std::mutex> l(m_);
        return route_;
    }
    void setRoute(AudioRoute r) {
        std::lock_guard<std::mutex> l(m_);
        route_ = std::move(r);
    }
    void fire(SessionEvent e) {
        OnEvent f;
        {
            std::lock_guard<std::mutex> l(m_);
            f = onEvent_;
        }
        if (f) f(e);
    }

private:
    mutable std::mutex m_;
    AudioRoute route_;
    OnEvent onEvent_;
};

} // namespace tarn::audio::testing
