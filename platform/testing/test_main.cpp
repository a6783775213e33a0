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

#if defined(__SANITIZE_ADDRESS__)
#define TARN_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_TEST_LEAK_CHECK 1
#endif
#endif

#ifdef TARN_TEST_LEAK_CHECK
// The leak check runs at exit, after the GL driver and the other libraries
// loaded at run time are unloaded: a leak inside one of them would name no
// module, so its suppression could not match. Under the check they stay.
extern "C" int dlclose(void* /*handle*/) { return 0; }
#endif

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tarn::testutil::TempDir home;
    tarn::testutil::gHome = &home;
    setenv("TARN_HOME", home.path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
