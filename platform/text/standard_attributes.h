#pragma once
// The display attributes every text view understands. Values: kFont a Font,
// kParagraphStyle a ParagraphStyle, the colours a Color, the line styles an
// integer LineStyle.
#include "text/attr_key.h"

namespace tarn::text {

const AttrKey& kFontKey();
const AttrKey& kParagraphStyleKey();
const AttrKey& kForegroundColorKey();
const AttrKey& kBackgroundColorKey();
const AttrKey& kUnderlineStyleKey();
const AttrKey& kUnderlineColorKey();
const AttrKey& kStrikethroughStyleKey();

} // namespace tarn::text
