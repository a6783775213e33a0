#include "gpu/shader_cache.h"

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
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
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
        {"the user decided", "false", nullptr, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(now ? std::string(now) : "", c.turnedOff ? "true" : c.userChoice ? c.userChoice : "");
        EXPECT_EQ(asked.value_or(""), c.asked ? c.asked : "");
    }
}

TEST(ShaderCache, FreeSpaceOfAFolderNotYetMadeIsItsParentsDisk) {
    const auto free = freeSpaceFor("/tmp/no-such-folder/mesa_shader_cache");
    ASSERT_TRUE(free);
    EXPECT_EQ(free, freeSpaceFor("/tmp"));
}

} // namespace
} // namespace tarn::gpu
