/*
 * Tests the undo history with a counter whose undo calls the same add with the opposite number, so
 * undoing registers the redo. The cases cover single steps, nested groups, a step without an
 * inverse, the level limit, removal by target and the trimming of retained objects.
 */
#include "editor/sp_undo_manager.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// A counter whose every change registers its inverse, as the editor's edits do.
struct Counter {
    UndoManager& undo;
    int value = 0;
    void add(int n, const std::string& name) {
        value += n;
        undo.registerUndo(this, [this, n, name] { add(-n, name); });
        undo.setActionName(name);
    }
};

TEST(SPUndoManager, EachStepOutsideAGroupUndoesAlone) {
    UndoManager u;
    Counter c{u};
    c.add(1, "a");
    c.add(2, "b");
    EXPECT_EQ(u.undoActionName(), "b");
    u.undo();
    EXPECT_EQ(c.value, 1);
    EXPECT_TRUE(u.canRedo());
    EXPECT_EQ(u.redoActionName(), "b");
    u.redo();
    EXPECT_EQ(c.value, 3);
    u.undo();
    c.add(5, "c"); // a new step clears the redo stack
    EXPECT_FALSE(u.canRedo());
    // Undoing "b" left only "a" on the stack, and "c" joins it.
    EXPECT_EQ(u.undoCount(), 2u);
}

TEST(SPUndoManager, GroupsUndoTogetherUnderOneName) {
    UndoManager u;
    Counter c{u};
    u.beginUndoGrouping();
    c.add(1, "x");
    u.beginUndoGrouping();
    c.add(10, "y");
    u.endUndoGrouping();
    c.add(100, "z");
    u.endUndoGrouping();
    // The outer group is already closed, so the name goes to the top of the undo stack and
    // replaces "z", the last one set inside.
    u.setActionName("Vložit");
    EXPECT_EQ(u.undoCount(), 1u);
    EXPECT_EQ(u.undoActionName(), "Vložit");
    u.undo();
    EXPECT_EQ(c.value, 0);
    u.redo();
    EXPECT_EQ(c.value, 111);
}

TEST(SPUndoManager, AStepThatRegistersNothingLeavesNoRedo) {
    UndoManager u;
    int v = 1;
    u.registerUndo(&v, [&v] { v = 0; });
    u.undo();
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(u.canRedo());
}

TEST(SPUndoManager, LevelsAndTargets) {
    UndoManager u;
    u.setLevelsOfUndo(3);
    Counter c{u};
    for (int i = 0; i < 5; ++i) c.add(1, "n");
    EXPECT_EQ(u.undoCount(), 3u);
    int other = 0;
    u.registerUndo(&other, [] {}); // the oldest counter step goes
    u.removeAllActions(&other);
    // Five adds were cut to three steps, the foreign step pushed out one more, and its removal
    // leaves two.
    EXPECT_EQ(u.undoCount(), 2u);
    u.removeAllActions(&c);
    EXPECT_FALSE(u.canUndo());
}

TEST(SPUndoManager, RetainedTargetsAreTrimmedToTheLevels) {
    SPUndoManager u;
    EXPECT_EQ(u.levelsOfUndo(), 300u);
    for (int i = 0; i < 600; ++i) u.retainTarget(std::make_shared<int>(i));
    EXPECT_EQ(u.retained().size(), 600u);
    u.retainTarget(std::make_shared<int>(600));
    ASSERT_EQ(u.retained().size(), 300u);
    // 601 objects exceed twice 300, so the newest 300 stay, with the values 301 to 600.
    EXPECT_EQ(*std::static_pointer_cast<const int>(u.retained().front()), 301);
}

} // namespace
} // namespace tarn
