#pragma once
// A collaborator of the screenplay view: it keeps its own state and reaches
// what the view shares (the text view, the layout host, the styler, the live
// props, the events) and the other collaborators through the view that
// composes it.
namespace tarn {

class Logger;
class SPDocumentSync;
class SPEditorCommands;
class SPLayoutHost;
class SPViewGeometry;
class SPPatchSender;
class SPSmartTyping;
struct SPStyler;
class SPTextView;
class SPTyping;
class SPEditor;
struct SPProps;

class SPViewPart {
public:
    explicit SPViewPart(SPEditor& view) : view_(view) {}
    SPViewPart(const SPViewPart&) = delete;
    SPViewPart& operator=(const SPViewPart&) = delete;

protected:
    ~SPViewPart() = default;

    SPEditor& view() const { return view_; }
    SPLayoutHost& host() const;
    SPTextView& textView() const;
    SPStyler& styler() const;
    const SPProps& props() const;
    const Logger& log() const;

    SPDocumentSync& document() const;
    SPTyping& typing() const;
    SPPatchSender& patches() const;
    SPViewGeometry& geometry() const;
    SPEditorCommands& commands() const;
    SPSmartTyping& smart() const;

private:
    SPEditor& view_;
};

} // namespace tarn
