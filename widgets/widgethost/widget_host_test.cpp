#include "widgethost/widget_host.h"

#include <gtest/gtest.h>

namespace tarn::widgets {
namespace {

TEST(WidgetHost, PlacedWidgetsSurviveARestart) {
    const std::vector<PlacedWidget> placed = {
        {"1", "cz.tarn.app.widget.tasks", TarnSize::Medium, 40, 60},
        {"2", "cz.tarn.app.widget.calendar", TarnSize::Small, -20, 900},
    };
    savePlacedWidgets(placed);
    EXPECT_EQ(loadPlacedWidgets(), placed);
    // One entry of another kind or size is left out, the rest kept.
    auto read = decodePlacedWidgets(R"([{"id":"a","kind":"cz.tarn.app.widget.tasks","size":"huge","x":0,"y":0},
        {"id":"b","kind":"cz.tarn.app.widget.gone","size":"small","x":0,"y":0},
        {"id":"c","kind":"cz.tarn.app.widget.chats","size":"wide","x":1,"y":2}])");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, "c");
    EXPECT_TRUE(decodePlacedWidgets("not json").empty());
}

TEST(WidgetHost, AnAskMarksTheItemForTenSeconds) {
    const double now = wallNow();
    runWidgetIntent(AskIntent{"meeting", "7"}, now);
    auto states = WidgetActionStore::loadStates();
    ASSERT_TRUE(states.count("meeting:7"));
    EXPECT_EQ(states["meeting:7"].phase, ActionPhase::Ask);
    EXPECT_DOUBLE_EQ(states["meeting:7"].until, now + 10);
}

} // namespace
} // namespace tarn::widgets
