#pragma once
#include <filesystem>

namespace tarn::testutil {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// The folder the test process uses as TARN_HOME (set up by the test main).
const std::filesystem::path& testHome();

} // namespace tarn::testutil
