/*
 * Reads and writes the reduced-motion flag straight through the standard user defaults, keeping no
 * copy of its own here.
 */
#include "assist/sp_qt_motion.h"

#include "core/json_fields.h"
#include "core/user_defaults.h"

namespace tarn {

namespace {
constexpr char kReduceMotionKey[] = "reduceMotion";
} // namespace

bool spReduceMotion() { return UserDefaults::standard().boolValue(kReduceMotionKey); }
void spSetReduceMotion(bool reduce) { UserDefaults::standard().set(kReduceMotionKey, Json(reduce)); }

} // namespace tarn
