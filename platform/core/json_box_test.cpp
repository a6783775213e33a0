#include "core/json_box.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarn {
namespace {

TEST(JsonBox, CopiesAreDeepAndEmptyOrMovedFromBoxesReadAsNull) {
    JsonBox a(Json{{"k", 1}});
    JsonBox b = a;
    (*b)["k"] = 2;
    EXPECT_EQ(a->at("k"), 1);
    EXPECT_EQ(b->at("k"), 2);

    JsonBox moved = std::move(a);
    EXPECT_EQ(moved->at("k"), 1);
    const JsonBox& emptied = a;      // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(emptied->is_null()); // NOLINT(clang-analyzer-cplusplus.Move): as above

    const JsonBox empty;
    EXPECT_TRUE(empty.get().is_null());
    JsonBox filled;
    filled.get()["x"] = true; // writing through an empty box makes its value
    EXPECT_EQ(filled->at("x"), true);

    b = Json::array({1, 2});
    const Json& asJson = b;
    EXPECT_EQ(asJson.size(), 2u);
    b = filled;
    EXPECT_EQ(b->at("x"), true);

    EXPECT_TRUE(JsonBox::object()->is_object());
}

} // namespace
} // namespace tarn
