/*
 * Checks two host start-up rules without opening a window: where the delegate looks for the script
 * bundle, and how the subscriber manager combines the answers of its subscribers. The delegate
 * test points an environment variable at a temporary directory; the manager test lets recording
 * subscribers write into one shared vector, which shows both who was called and in what order.
 */
#include "host/host_delegate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "host/app_lifecycle.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::host;

namespace {
class RecordingSubscriber : public AppLifecycleSubscriber {
public:
    explicit RecordingSubscriber(bool result, std::vector<std::string>& calls, std::string name)
        : result_(result), calls_(calls), name_(std::move(name)) {}
    bool didFinishLaunching(const Json&) override {
        calls_.push_back(name_);
        return result_;
    }
    bool openURL(const std::string& url, const Json&) override {
        calls_.push_back(name_ + ":" + url);
        return result_;
    }

private:
    bool result_;
    // Borrowed from the test, which declares the vector before the manager so that it outlives the
    // subscribers.
    std::vector<std::string>& calls_;
    std::string name_;
};
} // namespace

TEST(HostDelegate, BundleIsTheResourceMainJsbundleOnly) {
    tarn::testutil::TempDir res;
    setenv("TARN_RESOURCES_DIR", res.path().c_str(), 1);
    HostDelegate d;
    // The same delegate finds the file once it exists, so a missing bundle must not be remembered
    // from construction.
    EXPECT_FALSE(d.bundleURL());
    std::ofstream(res / "main.jsbundle") << "1";
    ASSERT_TRUE(d.bundleURL());
    EXPECT_EQ(*d.bundleURL(), res / "main.jsbundle");
    // A path that is passed in wins, even though main.jsbundle exists by now.
    EXPECT_EQ(*d.sourceURLForBridge(std::filesystem::path("/other.js")), "/other.js");
    EXPECT_EQ(*d.sourceURLForBridge(std::nullopt), res / "main.jsbundle");
    unsetenv("TARN_RESOURCES_DIR");
}

TEST(SubscriberManager, CallsEverySubscriberAndCombinesResults) {
    std::vector<std::string> calls;
    SubscriberManager m;
    // With no subscribers there is nobody to refuse, so the result is true.
    EXPECT_TRUE(m.didFinishLaunching(Json::object()));
    m.add(std::make_shared<RecordingSubscriber>(true, calls, "a"));
    m.add(std::make_shared<RecordingSubscriber>(false, calls, "b"));
    m.add(std::make_shared<RecordingSubscriber>(true, calls, "c"));
    // The answers are combined with "and": true, false, true gives false. The false from "b" must
    // not keep "c" from being called.
    EXPECT_FALSE(m.didFinishLaunching(Json::object()));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
    calls.clear();
    // Here one true is enough, the reverse of the launch rule, and again all three are called.
    EXPECT_TRUE(m.openURL("tarn://x"));
    EXPECT_EQ(calls.size(), 3u);
}
