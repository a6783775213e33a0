/*
 * Drives a complete editor view from a test without a window. SetUp builds the view through make,
 * load hands it a document, and the typing, selection and command helpers act on it as a user
 * would. The results are read from two places: text, elements, ids and types read the storage
 * afresh on each call, while payloads, count and last filter the events the view has sent. A patch
 * held back by the debounce shows up among the events only after settle has moved the clock.
 */
#pragma once
// An editor view on the deterministic layout host and a virtual clock, with
// its events collected: the fixture of the editor's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/scheduler.h"
#include "core/utf.h"
#include "editor/sp_fixed_layout_host.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn::sptest {

struct Event {
    std::string name;
    Json payload;
};

// The clock comes before the scope that is built on it, and both come before the view, so the view
// is destroyed while its queue is still there.
class EditorFixture : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    // Shared and kept by the fixture, so its contents survive a second call of make and can be
    // read by the new view.
    std::shared_ptr<SPMemoryPasteboard> pasteboard = std::make_shared<SPMemoryPasteboard>();
    // Not owned: the host belongs to the platform that is moved into the view. Each make points it
    // at the new host, so a copy of the old pointer must not be kept.
    SPFixedLayoutHost* host = nullptr;
    std::unique_ptr<TarnScreenplayView> view;
    std::vector<Event> events;

    void SetUp() override { make(); }

    // A test may call this again to replace the view, for instance with another size or with
    // assist services.
    void make(SPSize size = {1000, 800}, SPAssistServices assist = SPAssistServices::empty()) {
        SPEditorPlatform p;
        auto h = std::make_unique<SPFixedLayoutHost>(size);
        // Taken before the move below, which leaves h empty.
        host = h.get();
        p.host = std::move(h);
        p.pasteboard = pasteboard;
        p.assist = std::move(assist);
        // A fixed first argument and a clock that stays at 36 milliseconds give the same ids in
        // each run, so tests can compare them.
        p.ids =
            SPIdGenerator(1000, [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(36)); });
        view = std::make_unique<TarnScreenplayView>(std::move(p));
        view->setEventSink([this](const std::string& name, const Json& payload) { events.push_back({name, payload}); });
        host->setViewSize(size);
        // Drops what the view sent while it was being set up, so tests count only the events they
        // cause.
        events.clear();
    }

    // Loads a document through the props, as the JavaScript layer does.
    void load(const std::string& elementsJson, const std::string& revision) {
        view->setElementsJson(elementsJson);
        view->setRevision(revision);
        view->commitProps();
    }

    std::vector<Json> payloads(const std::string& name) const {
        std::vector<Json> out;
        for (const Event& e : events)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    std::size_t count(const std::string& name) const { return payloads(name).size(); }
    // Gives a default Json when no such event has come, so a test can ask without checking the
    // count first.
    Json last(const std::string& name) const {
        auto p = payloads(name);
        return p.empty() ? Json() : p.back();
    }

    // The storage's text; U+2028 shown as "|".
    std::string text() const {
        // Works on a copy, so swapping the separators leaves the storage as it is.
        std::u16string t = view->textView().storage().string();
        for (char16_t& c : t)
            if (c == 0x2028) c = u'|';
        return utf16ToUtf8(t);
    }
    std::vector<SPElement> elements() const {
        return spReadElements(view->textView().storage(), view->document().tail(), view->document().notes());
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const SPElement& e : elements()) out.push_back(e.id);
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const SPElement& e : elements()) out.push_back(e.type);
        return out;
    }

    void caret(std::int64_t at) { view->textView().select({at, 0}); }
    void select(std::int64_t at, std::int64_t length) { view->textView().select({at, length}); }
    std::int64_t caretAt() const { return view->textView().selectedRange().location; }
    // Inserts one UTF-16 unit at a time, as separate key presses. Keep to characters of a single
    // unit, since a surrogate pair would arrive as two halves.
    void type(std::u16string_view s) {
        for (char16_t c : s) view->textView().insertText(std::u16string_view(&c, 1));
    }
    void enter() { view->textView().insertText(u"\n"); }
    void tab() { view->textView().insertText(u"\t"); }
    void backspace() { view->textView().deleteBackward(); }
    void command(const std::string& json) { view->runCommand(json); }
    SPUndoManager& history() { return view->history(); }
    // Sends the pending patch by letting the debounce run out.
    void settle() { clock.advance(1); }
};

// Three paragraphs: a scene heading, an action and a character cue.
inline const char* kThree = R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},)"
                            R"({"id":"a1","type":"action","text":"Jana vejde."},)"
                            R"({"id":"c1","type":"character","text":"JANA"}])";

} // namespace tarn::sptest
