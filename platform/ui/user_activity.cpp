/*
 * Holds the current activity in one function-local static shared by all three functions;
 * invalidating an activity that is not current changes nothing.
 */
#include "ui/user_activity.h"

namespace tarn::ui {

namespace {
std::shared_ptr<UserActivity>& current() {
    static std::shared_ptr<UserActivity> c;
    return c;
}
} // namespace

std::shared_ptr<UserActivity> currentUserActivity() { return current(); }

void becomeCurrent(const std::shared_ptr<UserActivity>& activity) { current() = activity; }

void invalidate(const std::shared_ptr<UserActivity>& activity) {
    if (current() == activity) current().reset();
}

} // namespace tarn::ui
