/*
 * Tests the check that turns Mesa's shader cache off when its disk is short of space, and the
 * free-space query for a folder that does not exist yet. The check takes the disk query as a
 * callback, so a table can feed it any amount of space, while the user's choice and the outcome
 * both travel through environment variables. Each case sets its variables through a scoped helper,
 * runs the check, then compares the return value, the variable left behind and the folder asked
 * about.
 */
#include "gpu/shader_cache.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::gpu {
namespace {

// Sets variables for one case and puts back what was there.
class ShaderCacheEnv {
public:
    // Keeps the name as a bare pointer, so it must outlive this object; string literals do. A null
    // value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change, since setenv may invalidate what getenv
        // returned. An empty optional means unset, which differs from set to "".
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Undone in reverse, so a name set twice ends with the value saved first.
    ~ShaderCacheEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ShaderCache, TurnedOffOnlyWhenItsDiskIsShortOfSpace) {
    const struct {
        const char* name;
        const char* userChoice; // MESA_SHADER_CACHE_DISABLE before the check
        const char* mesaDir;    // MESA_SHADER_CACHE_DIR
        std::optional<std::uint64_t> free;
        bool turnedOff;
        const char* asked; // the folder whose disk is asked about, or none
    } cases[] = {
        {"full disk", nullptr, nullptr, 4096, true, "/cache/mesa_shader_cache"},
        {"just under the minimum", nullptr, nullptr, kMinShaderCacheFreeBytes - 1, true, "/cache/mesa_shader_cache"},
        {"room enough", nullptr, nullptr, kMinShaderCacheFreeBytes, false, "/cache/mesa_shader_cache"},
        {"free space unknown", nullptr, nullptr, std::nullopt, false, "/cache/mesa_shader_cache"},
        {"Mesa's own folder", nullptr, "/elsewhere", 0, true, "/elsewhere"},
        {"turned off by the user", "true", nullptr, 0, false, nullptr},
        {"turned off by the user, as 1", "1", nullptr, 0, false, nullptr},
        {"turned off by the user, as YES", "YES", nullptr, 0, false, nullptr},
        {"left on by the user, full disk", "false", nullptr, 4096, true, "/cache/mesa_shader_cache"},
        {"left on by the user, as 0, room enough", "0", nullptr, kMinShaderCacheFreeBytes, false,
         "/cache/mesa_shader_cache"},
        {"a value Mesa may not read as off", "", nullptr, 4096, true, "/cache/mesa_shader_cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so its destructor restores the environment before the next case.
        ShaderCacheEnv env;
        env.set("MESA_SHADER_CACHE_DISABLE", c.userChoice);
        env.set("MESA_SHADER_CACHE_DIR", c.mesaDir);
        env.set("XDG_CACHE_HOME", "/cache");
        std::optional<std::string> asked;
        const bool off = checkShaderCacheSpace([&](const std::filesystem::path& dir) {
            asked = dir.string();
            return c.free;
        });
        EXPECT_EQ(off, c.turnedOff);
        const char* now = std::getenv("MESA_SHADER_CACHE_DISABLE");
        // An unset variable and an empty one compare equal here.
        EXPECT_EQ(now ? std::string(now) : "", c.turnedOff ? "true" : c.userChoice ? c.userChoice : "");
        EXPECT_EQ(asked.value_or(""), c.asked ? c.asked : "");
    }
}

TEST(ShaderCache, FreeSpaceOfAFolderNotYetMadeIsItsParentsDisk) {
    const auto free = freeSpaceFor("/tmp/no-such-folder/mesa_shader_cache");
    const auto parent = freeSpaceFor("/tmp");
    ASSERT_TRUE(free);
    ASSERT_TRUE(parent);
    // Others write to the disk between the two looks.
    const double apart = static_cast<double>(*free) - static_cast<double>(*parent);
    // Both are unsigned, so a direct subtraction would wrap if the first were smaller; hence the
    // doubles.
    EXPECT_LT(std::abs(apart), 256.0 * 1024 * 1024) << *free << " vs " << *parent;
}

} // namespace
} // namespace tarn::gpu
