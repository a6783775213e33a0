/*
 * Gives each display attribute one shared key, built from its name on the first call.
 * Function-local statics make the keys usable during static initialisation elsewhere, in whatever
 * order it runs, and are initialised once even with several threads.
 */
#include "text/standard_attributes.h"

namespace tarn::text {

const AttrKey& kFontKey() {
    static const AttrKey k("font");
    return k;
}
const AttrKey& kParagraphStyleKey() {
    static const AttrKey k("paragraphStyle");
    return k;
}
const AttrKey& kForegroundColorKey() {
    static const AttrKey k("foregroundColor");
    return k;
}
const AttrKey& kBackgroundColorKey() {
    static const AttrKey k("backgroundColor");
    return k;
}
const AttrKey& kUnderlineStyleKey() {
    static const AttrKey k("underlineStyle");
    return k;
}
const AttrKey& kUnderlineColorKey() {
    static const AttrKey k("underlineColor");
    return k;
}
const AttrKey& kStrikethroughStyleKey() {
    static const AttrKey k("strikethroughStyle");
    return k;
}

} // namespace tarn::text
