#pragma once
// The writing assistance as the editor sees it: the smart-typing source, the
// suggestions and their pill, the cast and location cards, the accessory bar
// and the note bubble. The editor holds these interfaces; the implementations
// here keep the state the editor reads and draw nothing, and rank nothing.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_element.h"
#include "document/sp_read_back.h"
#include "editor/sp_geometry.h"
#include "text/display_values.h"

namespace tarn {

class SPLayoutHost;

// --- The smart-typing source, from the `smartTypeJson` prop.

struct SPSmartEntity {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> sub;
    std::optional<std::string> actor;
    std::optional<std::string> role;
    std::optional<std::string> description;
    std::optional<std::string> address;
    std::optional<std::string> photo;
    std::optional<std::int64_t> colorIndex;

    bool operator==(const SPSmartEntity&) const = default;
    static json::JsonResult<SPSmartEntity> fromJson(const Json& v, const std::string& path);
};

struct SPSmartLabels {
    std::string character = "Postava";
    std::string location = "Lokace scény";
    std::string plays = "Hraje {actor}";
    std::string inScript = "Ve scénáři";
    std::string notInCast = "Není v Obsazení";
    std::string notInLocations = "Není v Lokacích";
    std::string openCast = "Otevřít v Obsazení";
    std::string openLocation = "Otevřít lokaci";
    std::string close = "Zavřít";
    std::vector<std::string> scenes{"{n} scéna", "{n} scény", "{n} scén"};
    std::vector<std::string> lines{"{n} replika", "{n} repliky", "{n} replik"};

    bool operator==(const SPSmartLabels&) const = default;
};

struct SPSmartSource {
    std::vector<SPSmartEntity> characters;
    std::vector<SPSmartEntity> locations;
    std::vector<std::string> extensions;
    std::vector<std::string> sceneIntros;
    std::vector<std::string> times;
    std::vector<std::string> transitions;
    bool canOpenCast = false;
    bool canOpenLocations = false;
    SPSmartLabels labels;

    bool operator==(const SPSmartSource&) const = default;
    static SPSmartSource empty() { return {}; }
};

// Each key on its own; only text that is not JSON, or a top level that is not
// an object, fails.
json::JsonResult<SPSmartSource> spDecodeSmartSource(std::string_view jsonText);

// --- Suggestions. Offsets count UTF-16 units of the paragraph's text.

enum class SPSuggestionKind : std::uint8_t { character, location, plain };
enum class SPEntityKind : std::uint8_t { character, location };
std::string_view rawName(SPEntityKind kind);

struct SPSuggestion {
    std::string id;
    SPSuggestionKind kind = SPSuggestionKind::plain;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> actor;
    std::optional<std::string> photo;
    std::optional<std::int64_t> colorIndex;
    std::optional<std::string> entityId;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string insert;
    bool exact = false;

    bool operator==(const SPSuggestion&) const = default;
};

// The ranked suggestions for the paragraph type, its text (line feeds for
// line breaks), the caret inside it, the source and a maximum count.
using SPSuggestionRanker = std::function<std::vector<SPSuggestion>(
    SPElementType type, const std::u16string& text, std::int64_t caret, const SPSmartSource& source, int limit)>;

// One paragraph for the cards' statistics.
struct SPPlain {
    SPElementType type = SPElementType::action;
    std::string text;
    bool operator==(const SPPlain&) const = default;
};

// --- The software keyboard.
class SPKeyboardTracker {
public:
    virtual ~SPKeyboardTracker() = default;
    // The y, in the view's own coordinates, at which the keyboard begins
    // (never above the view's top); the view's bottom when none covers it.
    virtual double overlap(const SPSize& viewSize) const { return viewSize.height; }
};

// --- The suggestion pill. The base keeps the list, the highlighted index and
// visibility as the editor reads them; a toolkit subclass draws them.
class SPSuggestPillHost {
public:
    virtual ~SPSuggestPillHost() = default;

    std::vector<SPSuggestion> items;
    std::int64_t selected = 0;
    bool visible = false;
    std::function<void(const SPSuggestion&)> onPick;

    SPKeyboardTracker& keyboard() { return *keyboard_; }
    virtual void install(SPLayoutHost& container) { (void)container; }
    // An empty list hides; the highlight stays while the ids stay the same.
    virtual void show(const std::vector<SPSuggestion>& list, const SPInsets& insets);
    virtual void hide();
    virtual void refresh() {}
    bool showsSuggestions() const { return visible && !items.empty(); }
    // The y, in the view's own coordinates, at which the shown pill begins;
    // the view's bottom while none shows.
    virtual double top(const SPSize& viewSize) const { return viewSize.height; }

    explicit SPSuggestPillHost(std::unique_ptr<SPKeyboardTracker> keyboard = std::make_unique<SPKeyboardTracker>())
        : keyboard_(std::move(keyboard)) {}

protected:
    SPInsets lastInsets_;

private:
    std::unique_ptr<SPKeyboardTracker> keyboard_;
};

// --- Cast and location cards: the editor's callbacks, in their order.
struct SPEntityCardHooks {
    std::function<SPSmartSource()> source;
    std::function<std::vector<SPPlain>()> elements;
    std::function<std::optional<SPParagraphInfo>(std::int64_t index)> paragraph;
    std::function<SPInsets()> insets;
    std::function<double()> keyboardTop;
    std::function<bool()> readOnly;
    std::function<void(SPEntityKind kind, const std::string& id)> open;
};

inline constexpr double kSPDistantPast = -std::numeric_limits<double>::infinity();

// Times are main-queue seconds.
class SPEntityCardController {
public:
    explicit SPEntityCardController(SPEntityCardHooks hooks) : hooks(std::move(hooks)) {}
    virtual ~SPEntityCardController() = default;

    virtual bool isShowing() const { return false; }
    virtual void dismiss() {}
    virtual void clearHover() {}
    virtual void didScroll() {}

    SPEntityCardHooks hooks;
    double shownAt = kSPDistantPast;           // read by the editor
    double lastTextChange = kSPDistantPast;    // written by the editor
    double blockEditingUntil = kSPDistantPast; // editing may not begin before it
};

// --- The accessory bar's model; a field changes only when its value does.
struct SPAccessoryModel {
    SPElementType type = SPElementType::action;
    bool dualAvailable = false;
    bool dualOn = false;
    std::function<void(SPElementType)> onSetType;
    std::function<void(SPQuick)> onQuick;
    std::function<void()> onDual;
    std::uint64_t revision = 0;     // raised by every change, for observers
    std::function<void()> onChange; // the bar that shows the model, after every change

    void setType(SPElementType t) {
        if (type != t) {
            type = t;
            changed();
        }
    }
    void setDualAvailable(bool v) {
        if (dualAvailable != v) {
            dualAvailable = v;
            changed();
        }
    }
    void setDualOn(bool v) {
        if (dualOn != v) {
            dualOn = v;
            changed();
        }
    }
    void changed() {
        ++revision;
        if (onChange) onChange();
    }
};

// --- The note bubble's model.
struct SPNoteModel {
    std::string text;
    text::Color color = text::Color::rgb8(255, 204, 0); // the system yellow
};

// How an editor creates its assistance objects.
struct SPAssistServices {
    std::function<std::unique_ptr<SPSuggestPillHost>()> makePill;
    std::function<std::unique_ptr<SPEntityCardController>(SPLayoutHost& container, SPEntityCardHooks hooks)> makeCards;
    SPSuggestionRanker suggestions;

    // State only, no drawing, no suggestions.
    static SPAssistServices empty();
};

} // namespace tarn
