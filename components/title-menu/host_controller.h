#pragma once
// The view controller a screen's view dresses: the first one along the
// responder chain, from the view onwards, that sits in a navigation
// controller. Shared by the title menu and the navigation style.
#include "ui/view.h"
#include "ui/view_controller.h"

namespace tarn::components {

ui::ViewController* findHostController(ui::View& view);

} // namespace tarn::components
