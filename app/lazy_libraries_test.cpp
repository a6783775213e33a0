// The program's stubs of FFmpeg (lazy_libraries.cmake): this test links them
// and not the libraries, as the program does.
#include <cstdint> // before FFmpeg's headers, which need its constant macros in C++

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

std::string gLogged;
void keepLog(void*, int, const char* format, va_list args) {
    char text[128];
    std::vsnprintf(text, sizeof text, format, args);
    gLogged += text;
}

// Nothing is loaded until the first call; then every kind of argument
// reaches the function as the caller passed it: integers and structures in
// registers, a double, a seventh argument on the stack, a variadic call.
TEST(LazyLibraries, TheFirstCallLoadsThemAndArgumentsArriveWhole) {
    EXPECT_FALSE(mapped("libavcodec")) << "loaded at start";
    EXPECT_FALSE(mapped("libavutil"));
    EXPECT_EQ(avutil_version(), unsigned(LIBAVUTIL_VERSION_INT));
    EXPECT_TRUE(mapped("libavutil"));
    EXPECT_TRUE(mapped("libavcodec")) << "every library loads with the first call";

    EXPECT_EQ(av_rescale_q(1000, AVRational{1, 1000}, AVRational{1, 90000}), 90000);
    const AVRational q = av_d2q(0.75, 100);
    EXPECT_EQ(q.num, 3);
    EXPECT_EQ(q.den, 4);
    std::uint8_t* planes[4] = {};
    int linesizes[4] = {};
    EXPECT_EQ(av_image_fill_arrays(planes, linesizes, nullptr, AV_PIX_FMT_YUV420P, 64, 32, 1), 64 * 32 * 3 / 2);
    EXPECT_EQ(linesizes[0], 64);
    EXPECT_EQ(linesizes[1], 32);

    av_log_set_callback(keepLog);
    av_log(nullptr, AV_LOG_ERROR, "x=%.2f n=%d %s", 1.5, 7, "ok");
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(gLogged, "x=1.50 n=7 ok");
}

// Threads that make the first calls at once all reach the function.
TEST(LazyLibrariesRace, ThreadsCallingFirstAllGetTheFunction) {
    std::vector<std::thread> threads;
    std::vector<std::int64_t> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = av_gcd(12 * std::int64_t(i + 1), 18); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], std::gcd(12 * std::int64_t(i + 1), std::int64_t{18}));
}

} // namespace
