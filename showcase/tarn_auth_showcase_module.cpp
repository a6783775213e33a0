/*
 * Connects the host's JSON props to the showcase model and its widget. A prop handler converts its
 * value leniently and calls a setter on the view's model; the model's observer then tells the
 * widget, if there is one. Props may therefore arrive before the widget is created: the model
 * holds them, and the widget reads them from there.
 */
#include "showcase/tarn_auth_showcase_module.h"

#include "core/json_fields.h"

namespace tarn::showcase {

namespace {

// Keeps the string members and drops the rest: {"a": "x", "b": 3} gives just a. A value that is
// not an object gives an empty map.
std::map<std::string, std::string> showcaseModuleTexts(const Json& j) {
    std::map<std::string, std::string> out;
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

std::optional<std::string> showcaseModuleOptionalText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::vector<ShowcaseSlide> showcaseSlidesFromJson(const Json& j) {
    std::vector<ShowcaseSlide> out;
    if (!j.is_array()) return out;
    for (const Json& e : j) {
        // Skipped entries leave no gap, so slide indexes can differ from those of the array:
        // [{"id": "a"}, 5, {"id": "b"}] gives b index 1. Objects without an id are kept, and
        // duplicates are not merged.
        if (!e.is_object()) continue;
        ShowcaseSlide s;
        s.id = showcaseModuleOptionalText(e, "id").value_or("");
        s.title = showcaseModuleOptionalText(e, "title").value_or("");
        s.iconUri = showcaseModuleOptionalText(e, "iconUri");
        s.symbol = showcaseModuleOptionalText(e, "symbol");
        out.push_back(std::move(s));
    }
    return out;
}

TarnAuthShowcaseView::TarnAuthShowcaseView(ShowcasePictureFetch fetch)
    : model_(std::make_unique<ShowcaseModel>(std::move(fetch))) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // widget_ is a QPointer, which turns null when Qt destroys the widget, so a model change after
    // that is ignored here.
    model_->setObserver([this](ShowcaseField f) {
        if (widget_) widget_->modelChanged(f);
    });
}

QWidget* TarnAuthShowcaseView::createWidget() {
    // The widget holds a reference to the model, not a copy, so the model must be there for as
    // long as the widget uses it.
    auto* w = new ShowcaseWidget(*model_); // owned by ui::View
    widget_ = w;
    return w;
}

void TarnAuthShowcaseView::declare(host::ViewBuilder<TarnAuthShowcaseView>& v) {
    using host::ArgType;
    // A value that is not a string becomes empty text. The comparisons below then choose portrait
    // and dark, as they do for unknown words: "blue" as scheme is dark, since just "light" is
    // tested.
    auto text = [](const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); };
    v.prop("layout", ArgType::String,
           [text](TarnAuthShowcaseView& view, const Json& j) { view.model().setLandscape(text(j) == "landscape"); })
        .prop("scheme", ArgType::String,
              [text](TarnAuthShowcaseView& view, const Json& j) { view.model().setDark(text(j) != "light"); })
        .prop("slides", ArgType::Array,
              [](TarnAuthShowcaseView& view, const Json& j) { view.model().applySlides(showcaseSlidesFromJson(j)); })
        .prop("copy", ArgType::Object,
              [](TarnAuthShowcaseView& view, const Json& j) { view.model().setCopy(showcaseModuleTexts(j)); })
        .prop("images", ArgType::Object,
              [](TarnAuthShowcaseView& view, const Json& j) { view.model().applyImages(showcaseModuleTexts(j)); });
}

host::ModuleDefinition TarnAuthShowcaseModule::definition() {
    host::ModuleDefinition d("TarnAuthShowcase");
    d.view<TarnAuthShowcaseView>("TarnAuthShowcaseView",
                                 [](host::ViewBuilder<TarnAuthShowcaseView>& v) { TarnAuthShowcaseView::declare(v); });
    return d;
}

} // namespace tarn::showcase
