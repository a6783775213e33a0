/*
 * Climbs the responder chain, passing over view controllers outside any navigation controller, and
 * returns null when none qualifies.
 */
#include "title-menu/host_controller.h"

namespace tarn::components {

ui::ViewController* findHostController(ui::View& view) {
    for (ui::Responder* r = &view; r; r = r->nextResponder())
        if (auto* vc = dynamic_cast<ui::ViewController*>(r); vc && vc->navigationController()) return vc;
    return nullptr;
}

} // namespace tarn::components
