// Shared main of every test executable: a headless QApplication and a private
// TARN_HOME so no test touches the user's real folders.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace tarn::testutil {
namespace {
TempDir* gHome = nullptr;
} // namespace
const std::filesystem::path& testHome() { return gHome->path(); }
} // namespace tarn::testutil

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tarn::testutil::TempDir home;
    tarn::testutil::gHome = &home;
    setenv("TARN_HOME", home.path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
