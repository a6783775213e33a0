#pragma once
// The screenplay editor, headless. It owns the text view, the layout host,
// the styler and the props, commits staged props in their fixed order, and
// composes the collaborators that do the rest: document sync and read-back,
// typing and undo, patches and the visible element, page geometry and zoom,
// the editor commands, and smart typing with notes. It runs without a screen:
// the platform is reached through SPLayoutHost, the pasteboard, the main
// queue and the event sink. TarnScreenplayView shows it in a window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/weak_ptr.h"
#include "document/sp_display_transform.h"
#include "document/sp_ids.h"
#include "document/sp_styler.h"
#include "editor/sp_assist.h"
#include "editor/sp_document_sync.h"
#include "editor/sp_editor_commands.h"
#include "editor/sp_layout_host.h"
#include "editor/sp_pasteboard.h"
#include "editor/sp_patch_sender.h"
#include "editor/sp_props.h"
#include "editor/sp_smart_typing.h"
#include "editor/sp_text_view.h"
#include "editor/sp_typing.h"
#include "editor/sp_view_geometry.h"

namespace tarn {

class TarnScreenplayView;

// What a view is built with.
struct SPEditorPlatform {
    std::unique_ptr<SPLayoutHost> host;
    std::shared_ptr<SPPasteboard> pasteboard; // the general pasteboard, shared by every view
    SPAssistServices assist = SPAssistServices::empty();
    std::optional<SPIdGenerator> ids; // none: the system's
};

using SPEventSink = std::function<void(const std::string& event, const Json& payload)>;

class SPEditor : private SPTextViewDelegate, private SPLayoutHostClient {
public:
    // The ten events, in their declaration order.
    static const std::vector<std::string>& eventNames();

    // `shownBy`: the view that shows the editor, handed to the layout host
    // for its keys and menus before the assistance is installed; none headless.
    explicit SPEditor(SPEditorPlatform platform, TarnScreenplayView* shownBy = nullptr);
    ~SPEditor() override;
    SPEditor(const SPEditor&) = delete;
    SPEditor& operator=(const SPEditor&) = delete;

    // --- Props: setters only stage; commitProps applies them in a fixed order.
    void setElementsJson(std::string v) { props_.elementsJson = std::move(v); }
    void setRevision(std::string v) { props_.revision = std::move(v); }
    void setLayoutJson(std::string v) { props_.layoutJson = std::move(v); }
    void setSmartTypeJson(std::string v) { props_.smartTypeJson = std::move(v); }
    void setFormat(std::string_view v) { props_.format = spFormatFromProp(v); }
    void setZoom(double v) { props_.zoom = v; }
    void setReadOnly(bool v) { props_.readOnly = v; }
    void setColorScheme(std::string v) { props_.colorScheme = std::move(v); }
    void setViewMode(std::string_view v) { props_.viewMode = spViewModeFromProp(v); }
    void setContentInsetTop(double v) { props_.insetTop = spSaneLength(v); }
    void setContentInsetBottom(double v) { props_.insetBottom = spSaneLength(v); }
    void setContentInsetLeft(double v) { props_.insetLeft = spSaneLength(v); }
    void setContentInsetRight(double v) { props_.insetRight = spSaneLength(v); }
    void setTypeShortcutsInMenu(bool v) { props_.typeShortcutsInMenu = v; }
    void setHighlightIds(std::vector<std::string> v) { props_.highlightIds = std::move(v); }
    void setQuoteEnabled(bool v) { props_.quoteEnabled = v; }
    void commitProps();
    // The view function `command`.
    void runCommand(std::string_view json) { commands_.runCommand(json); }

    // Events go to the sink (main thread); none drops them.
    void dispatch(const std::string& event, Json payload = Json::object()) const;
    void setEventSink(SPEventSink sink) { sink_ = std::move(sink); }

    // --- The props as staged (the live values) and as last committed.
    const SPProps& props() const { return props_; }
    const std::optional<SPProps>& committedProps() const { return committedProps_; }
    std::optional<std::string> appliedRevision() const { return appliedRevision_; }
    const std::vector<std::string>& appliedHighlightIds() const { return appliedHighlightIds_; }
    const SPSmartSource& smartSource() const { return smartSource_; }

    // --- What the collaborators share.
    SPTextView& textView() { return textView_; }
    const SPTextView& textView() const { return textView_; }
    SPLayoutHost& layoutHost() { return *host_; }
    const SPLayoutHost& layoutHost() const { return *host_; }
    SPPasteboard& pasteboard() { return *pasteboard_; }
    const SPPasteboard& pasteboard() const { return *pasteboard_; }
    const SPAssistServices& assist() const { return assist_; }
    const SPStyler& styler() const { return styler_; }
    SPStyler& styler() { return styler_; }
    const SPDisplayTransform& displayTransform() const { return displayTransform_; }
    SPUndoManager& history() { return textView_.history(); }
    const Logger& log() const;
    // Reads as null once the view is gone.
    WeakPtr<SPEditor> weakSelf() const { return weakFactory_.getWeakPtr(); }
    // A callback that does nothing once the view is gone.
    template <class F>
    auto weakly(F f) const {
        return [weak = weakSelf(), f = std::move(f)](auto&&... args) {
            if (SPEditor* self = weak.get()) f(*self, std::forward<decltype(args)>(args)...);
        };
    }

    // --- The collaborators.
    SPDocumentSync& document() { return document_; }
    const SPDocumentSync& document() const { return document_; }
    SPTyping& typing() { return typing_; }
    const SPTyping& typing() const { return typing_; }
    SPPatchSender& patches() { return patches_; }
    const SPPatchSender& patches() const { return patches_; }
    SPViewGeometry& geometry() { return geometry_; }
    const SPViewGeometry& geometry() const { return geometry_; }
    SPEditorCommands& commands() { return commands_; }
    const SPEditorCommands& commands() const { return commands_; }
    SPSmartTyping& smart() { return smart_; }
    const SPSmartTyping& smart() const { return smart_; }

private:
    // SPTextViewDelegate: typing goes to the typing rules.
    bool shouldChangeText(text::TextRange range, std::u16string_view replacement) override;
    void textDidChange() override;
    void selectionDidChange() override;
    // SPLayoutHostClient
    bool shouldBeginEditing() override;
    void didBeginEditing() override;
    void didEndEditing() override;
    void didScroll(SPScrollView view) override;
    void didEndDragging(SPScrollView view, bool willDecelerate) override;
    void didEndDecelerating(SPScrollView view) override;
    void didEndScrollingAnimation(SPScrollView view) override;
    void contentSizeDidChange() override;
    void layoutSubviews() override;
    void preferredTextSizeDidChange() override;

    std::unique_ptr<SPLayoutHost> host_;
    std::shared_ptr<SPPasteboard> pasteboard_;
    SPAssistServices assist_;
    SPTextView textView_;
    SPDisplayTransform displayTransform_;
    SPStyler styler_;

    // Props and commit.
    SPProps props_;
    std::optional<SPProps> committedProps_;
    std::optional<std::string> appliedRevision_;
    std::string appliedLayoutJson_;
    std::string appliedSmartJson_;
    std::vector<std::string> appliedHighlightIds_;
    SPSmartSource smartSource_;

    SPDocumentSync document_;
    SPTyping typing_;
    SPPatchSender patches_;
    SPViewGeometry geometry_;
    SPEditorCommands commands_;
    SPSmartTyping smart_;
    SPEventSink sink_;
    WeakPtrFactory<SPEditor> weakFactory_{this}; // last: invalidated first
};

} // namespace tarn
