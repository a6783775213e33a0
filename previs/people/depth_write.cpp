/*
 * Turns off depth writing on an entity's model materials and later puts it back. suppress stores
 * one flag per material in a component on the entity, and restore uses that record only while the
 * material count still matches.
 */
#include "people/depth_write.h"

#include <variant>

#include "assets/asset_library.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

// Physically based and unlit materials carry the flag; the depth material never writes it.
bool carriesFlag(const scene::Material& m) { return !std::holds_alternative<scene::DepthMaterial>(m); }

} // namespace

void DepthWriteSuppressed::suppress(scene::Entity& entity) {
    auto* model = entity.get<scene::ModelComponent>();
    if (!model) return;
    // A record of the right size with nothing writing depth is kept; recording again would
    // overwrite it with false.
    if (const auto* s = entity.get<DepthWriteSuppressed>(); s && s->wrote.size() == model->materials.size()) {
        bool anyWrites = false;
        for (const auto& m : model->materials) anyWrites = anyWrites || (carriesFlag(m) && scene::writesDepth(m));
        if (!anyWrites) return;
    }
    DepthWriteSuppressed record;
    record.wrote.reserve(model->materials.size());
    for (auto& m : model->materials) {
        const bool flagged = carriesFlag(m);
        // Read the flag before clearing it.
        record.wrote.push_back(flagged && scene::writesDepth(m));
        if (flagged) scene::setWritesDepth(m, false);
    }
    entity.set(std::move(record));
}

void DepthWriteSuppressed::restore(scene::Entity& entity) {
    const auto* s = entity.get<DepthWriteSuppressed>();
    if (!s) return;
    // Copied because removing the component ends the life of what s points to.
    const std::vector<bool> wrote = s->wrote;
    // Removed before the count check, so a stale record goes even when no flag is restored.
    entity.remove<DepthWriteSuppressed>();
    auto* model = entity.get<scene::ModelComponent>();
    if (!model || model->materials.size() != wrote.size()) return;
    for (std::size_t i = 0; i < wrote.size(); ++i)
        if (wrote[i] && carriesFlag(model->materials[i])) scene::setWritesDepth(model->materials[i], true);
}

void DepthWriteSuppressed::set(bool suppressed, scene::Entity& entity) {
    AssetLibrary::forEachModel(entity, [suppressed](scene::Entity& e) {
        if (suppressed)
            suppress(e);
        else
            restore(e);
    });
}

} // namespace tarn::previs
