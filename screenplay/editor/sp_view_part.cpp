/*
 * Each accessor asks the view anew and stores nothing, so a part sees what the view holds at that
 * moment; the bodies sit here because the header only forward-declares the editor, which must
 * outlive its parts.
 */
#include "editor/sp_view_part.h"

#include "editor/sp_editor.h"

namespace tarn {

SPLayoutHost& SPViewPart::host() const { return view_.layoutHost(); }
SPTextView& SPViewPart::textView() const { return view_.textView(); }
SPStyler& SPViewPart::styler() const { return view_.styler(); }
const SPProps& SPViewPart::props() const { return view_.props(); }
const Logger& SPViewPart::log() const { return view_.log(); }
SPDocumentSync& SPViewPart::document() const { return view_.document(); }
SPTyping& SPViewPart::typing() const { return view_.typing(); }
SPPatchSender& SPViewPart::patches() const { return view_.patches(); }
SPViewGeometry& SPViewPart::geometry() const { return view_.geometry(); }
SPEditorCommands& SPViewPart::commands() const { return view_.commands(); }
SPSmartTyping& SPViewPart::smart() const { return view_.smart(); }

} // namespace tarn
