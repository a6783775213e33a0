/*
 * Drives a budget of 100 bytes through charges and releases and checks the total, the amounts per
 * holder and the names handed to the evictor. A small fixture records those names; the last test
 * installs its own evictor, one that calls back into the budget.
 */
#include "transport/lv_byte_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

struct Budget {
    // The lambda keeps this, so a Budget must stay where it was built; the deleted copy operations
    // of LvByteBudget already rule out copying or moving it.
    explicit Budget(std::int64_t limit, bool withEvictor = true) : budget(limit) {
        if (withEvictor) budget.setEvictor([this](const std::string& h) { evicted.push_back(h); });
    }
    LvByteBudget budget;
    std::vector<std::string> evicted;
};

TEST(LvByteBudget, ChargeWithoutAnotherHolderFails) {
    Budget b(100);
    EXPECT_TRUE(b.budget.adjust("a", 100));
    EXPECT_FALSE(b.budget.adjust("a", 1));
    EXPECT_EQ(b.budget.used(), 100);
    EXPECT_TRUE(b.evicted.empty());
}

TEST(LvByteBudget, EvictsTheLargerHolder) {
    Budget b(100);
    ASSERT_TRUE(b.budget.adjust("a", 60));
    ASSERT_TRUE(b.budget.adjust("b", 40));
    // b would grow to 50 and a holds 60, so a goes: 100 - 60 + 10 leaves 50.
    EXPECT_TRUE(b.budget.adjust("b", 10));
    EXPECT_EQ(b.evicted, std::vector<std::string>{"a"});
    EXPECT_EQ(b.budget.used(), 50);
    // The victim's own later release finds nothing left to release.
    EXPECT_TRUE(b.budget.adjust("a", -60));
    EXPECT_EQ(b.budget.used(), 50);
}

TEST(LvByteBudget, NeverEvictsASmallerHolder) {
    Budget b(100);
    ASSERT_TRUE(b.budget.adjust("a", 30));
    ASSERT_TRUE(b.budget.adjust("b", 70));
    // b would become 80, more than a's 30, so the charge fails and nobody is dropped.
    EXPECT_FALSE(b.budget.adjust("b", 10));
    EXPECT_TRUE(b.evicted.empty());
    EXPECT_EQ(b.budget.used(), 100);
}

TEST(LvByteBudget, WithoutEvictorNothingChanges) {
    Budget b(100, false);
    ASSERT_TRUE(b.budget.adjust("a", 60));
    ASSERT_TRUE(b.budget.adjust("b", 40));
    // a's 60 would qualify against b's 50, but with no evictor set the entries stay as they are.
    EXPECT_FALSE(b.budget.adjust("b", 10));
    EXPECT_EQ(b.budget.used(), 100);
    EXPECT_EQ(b.budget.held("a"), 60);
    EXPECT_EQ(b.budget.held("b"), 40);
}

TEST(LvByteBudget, ReleaseIsCappedAtWhatIsHeld) {
    Budget b(100);
    ASSERT_TRUE(b.budget.adjust("a", 20));
    ASSERT_TRUE(b.budget.adjust("c", 5));
    EXPECT_TRUE(b.budget.adjust("a", -50));
    EXPECT_EQ(b.budget.held("a"), 0);
    EXPECT_EQ(b.budget.used(), 5);
    EXPECT_TRUE(b.budget.adjust("a", -50));
    EXPECT_EQ(b.budget.used(), 5);
    EXPECT_TRUE(b.budget.adjust("a", INT64_MIN));
    EXPECT_EQ(b.budget.used(), 5);
}

TEST(LvByteBudget, ZeroChangesNothing) {
    Budget b(100);
    EXPECT_TRUE(b.budget.adjust("a", 0));
    EXPECT_EQ(b.budget.used(), 0);
    EXPECT_EQ(b.budget.held("a"), 0);
}

// An evictor that closes the victim's link releases through the budget again.
TEST(LvByteBudget, EvictorMayCallTheBudget) {
    LvByteBudget budget(100);
    budget.setEvictor([&](const std::string& h) { EXPECT_TRUE(budget.adjust(h, -1000)); });
    ASSERT_TRUE(budget.adjust("a", 90));
    // 20 exceeds the 10 left, so a's 90 are dropped first and the nested release finds no entry.
    // Holding the non-recursive mutex during the callback would deadlock here.
    EXPECT_TRUE(budget.adjust("b", 20));
    EXPECT_EQ(budget.used(), 20);
    EXPECT_FALSE(budget.adjust("b", INT64_MAX));
}

} // namespace
} // namespace tarn::liveview
