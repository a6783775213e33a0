#include "core/user_defaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

using namespace tarn;

TEST(UserDefaults, PersistsAcrossInstances) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    {
        UserDefaults d(file);
        d.set("cz.tarn.menuModel", Json{{"sections", Json::array()}});
        d.set("cz.tarn.overlayOpen", true);
        d.set("gone", 1);
        d.remove("gone");
    }
    UserDefaults again(file);
    EXPECT_TRUE(again.boolValue("cz.tarn.overlayOpen"));
    EXPECT_EQ(again.value("cz.tarn.menuModel")->dump(), R"({"sections":[]})");
    EXPECT_FALSE(again.value("gone"));
    EXPECT_FALSE(again.string("cz.tarn.overlayOpen")); // wrong type reads as absent
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    {
        UserDefaults d(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 50; ++i) d.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
            });
        for (auto& th : threads) th.join();
    }
    UserDefaults again(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i) EXPECT_EQ(again.number("k" + std::to_string(t) + "_" + std::to_string(i)), i);
}

TEST(UserDefaults, DamagedFileIsSetAsideNotLost) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    std::ofstream(file) << "{not json";
    UserDefaults d(file);
    EXPECT_FALSE(d.value("x"));
    EXPECT_TRUE(std::filesystem::exists(dir / "defaults.json.damaged"));
}
