#pragma once
// Test fixtures made by the ffmpeg tool at test time, in the private
// temporary folder (inside the folders a URI may name).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_paths.h"

namespace tarn::audio::testing {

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

} // namespace tarn::audio::testing
