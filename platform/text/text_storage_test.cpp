/*
 * Checks what a TextStorage tells its observers. Changes made outside a transaction are reported
 * one by one, while those made inside one arrive as a single merged report when the outermost
 * transaction closes. The observers append each EditInfo to a vector, so its size counts the
 * reports.
 */
#include "text/text_storage.h"

#include <gtest/gtest.h>

namespace tarn::text {
namespace {

const AttrKey kStorageBold("test.bold");

TEST(TextStorage, ReportsEachChangeOutsideATransaction) {
    TextStorage s;
    std::vector<TextStorage::EditInfo> seen;
    s.addObserver([&](const TextStorage&, const TextStorage::EditInfo& e) { seen.push_back(e); });
    s.replaceCharacters({0, 0}, u"hello");
    s.addAttribute(kStorageBold, true, {1, 2});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].mask, unsigned(kEditedCharacters | kEditedAttributes));
    EXPECT_EQ(seen[0].editedRange, (TextRange{0, 5}));
    EXPECT_EQ(seen[0].changeInLength, 5);
    EXPECT_EQ(seen[1].mask, unsigned(kEditedAttributes));
    EXPECT_EQ(seen[1].editedRange, (TextRange{1, 2}));
}

TEST(TextStorage, TransactionReportsOneUnionInFinalCoordinates) {
    TextStorage s(AttributedString(u"0123456789"));
    std::vector<TextStorage::EditInfo> seen;
    const int token = s.addObserver([&](const TextStorage&, const TextStorage::EditInfo& e) { seen.push_back(e); });
    {
        TextStorage::Transaction t(s);
        s.addAttribute(kStorageBold, true, {6, 2}); // 6..8
        s.replaceCharacters({1, 2}, u"abcde");      // +3 before it: 9..11 now
        {
            TextStorage::Transaction nested(s);
            s.deleteCharacters({0, 1}); // -1: everything moves left
        }
        // The inner transaction has closed, but the outer one still holds the report back.
        EXPECT_TRUE(seen.empty());
    }
    ASSERT_EQ(seen.size(), 1u);
    // The bold run set at 6..8 moves to 9..11 and then to 8..10; joined with the deletion at 0
    // that gives 0..10.
    EXPECT_EQ(seen[0].editedRange, (TextRange{0, 10})); // from the deletion to the end of the bold run
    // Two characters became five (+3) and one was deleted (-1).
    EXPECT_EQ(seen[0].changeInLength, 2);
    EXPECT_EQ(s.string(), u"abcde3456789");
    s.removeObserver(token);
    s.deleteCharacters({0, 1});
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace
} // namespace tarn::text
