#pragma once
// The user activity the application offers to be continued elsewhere: at
// most one is current at a time. Main thread.
#include <memory>

#include "ui/scene.h"

namespace tarn::ui {

std::shared_ptr<UserActivity> currentUserActivity();
// Makes the activity the current one (again, after a change).
void becomeCurrent(const std::shared_ptr<UserActivity>& activity);
// The activity is no longer offered; when it was current, nothing is.
void invalidate(const std::shared_ptr<UserActivity>& activity);

} // namespace tarn::ui
