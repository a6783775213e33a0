#pragma once
// Switching depth writes off on a hidden model and back on, remembering
// which materials wrote depth before.
#include <vector>

#include "scene/entity.h"

namespace tarn::previs {

// On a model whose depth writing view hiding has switched off: one flag per
// material, true where that material wrote depth before.
struct DepthWriteSuppressed {
    std::vector<bool> wrote;

    // Idempotent: a model already suppressed is not rewritten.
    static void suppress(scene::Entity& entity);
    static void restore(scene::Entity& entity);
    // The entity and every descendant with a model.
    static void set(bool suppressed, scene::Entity& entity);
};

} // namespace tarn::previs
