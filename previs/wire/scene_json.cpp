/*
 * Logs a failed record write as an error, through one logger built on first use.
 */
#include "wire/scene_json.h"

namespace tarn::SceneJSON::detail {

void logWriteFailure(const json::JsonError& error) {
    static const Logger log("cz.tarn.scene3d", "wire");
    log.error("Záznam scény nelze zapsat do JSON: ", error.describe());
}

} // namespace tarn::SceneJSON::detail
