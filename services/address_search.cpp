/*
 * Merges address suggestions from two sources and resolves a chosen one to coordinates. A query
 * goes to the completer at once and to the geocoder after a pause; each answer updates its own
 * list, and publish joins both into one payload for onResults. The entries behind that payload are
 * kept, so an index sent back later finds what the user saw. Late callbacks hold weak pointers to
 * a self token and do nothing once their owner is gone. The module creates its helper on first
 * use, and that must happen on the main queue.
 */
#include "services/address_search.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <set>

#include "core/json_fields.h"

namespace tarn::services {

namespace {

class EmptySearchCompleter final : public SearchCompleter {
public:
    void setQueryFragment(const std::string& fragment) override {
        // Nothing is answered for an empty fragment; setQuery has already sent the empty list
        // itself.
        if (fragment.empty()) return;
        // Answered later, as a real completer would, with nothing.
        std::weak_ptr<bool> alive = alive_;
        // The token is tested before `update`, because reading `update` goes through `this`, which
        // may be gone when the task runs.
        onMain([this, alive] {
            if (alive.lock() && update) update(std::vector<SearchCompletion>{});
        });
    }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class EmptyGeocoder final : public Geocoder {
public:
    void cancel() override {}
    void geocode(const std::string&, std::function<void(std::vector<Placemark>)> done) override {
        onMain([done = std::move(done)] { done({}); });
    }
};

class EmptyLocalSearch final : public LocalSearch {
public:
    void search(const SearchCompletion&, std::function<void(std::optional<std::pair<double, double>>)> done) override {
        onMain([done = std::move(done)] { done(std::nullopt); });
    }
};

std::string addressSearchTrim(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// Empty parts are skipped along with their separator: "110 00", "" and "Česko" joined by ", " give
// "110 00, Česko", with no doubled comma.
std::string addressSearchJoin(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// Lowercased, so "Praha" and "praha" count as one place. The bar keeps the two fields apart: "ab"
// with "c" differs from "a" with "bc".
std::string addressSearchKey(const std::string& title, const std::string& subtitle) {
    return QString::fromStdString(title + "|" + subtitle).toLower().toStdString();
}

Json addressSearchPlace(const std::string& title, const std::string& subtitle, std::pair<double, double> c) {
    return Json{{"address", addressSearchJoin({title, subtitle}, ", ")}, {"lat", c.first}, {"lng", c.second}};
}

} // namespace

std::unique_ptr<SearchCompleter> emptySearchCompleter() { return std::make_unique<EmptySearchCompleter>(); }
std::unique_ptr<Geocoder> emptyGeocoder() { return std::make_unique<EmptyGeocoder>(); }
std::unique_ptr<LocalSearch> emptyLocalSearch() { return std::make_unique<EmptyLocalSearch>(); }

// Counts steps between grapheme boundaries, so a letter followed by a combining accent is one,
// whatever its length in bytes. An empty text gives 0.
std::size_t graphemeCount(const std::string& utf8) {
    const QString s = QString::fromStdString(utf8);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t n = 0;
    while (finder.toNextBoundary() != -1) ++n;
    return n;
}

GeoHit geoHitOf(const Placemark& p, const std::string& query) {
    GeoHit hit;
    const std::string street = addressSearchJoin({p.thoroughfare.value_or(""), p.subThoroughfare.value_or("")}, " ");
    // The first source present wins: street with number ("Husova 5"), then the name, then the
    // locality, and last the typed query, so that a hit with no usable fields still has a title.
    hit.title = !street.empty() ? street : p.name ? *p.name : p.locality ? *p.locality : query;
    hit.subtitle =
        addressSearchJoin({p.postalCode.value_or(""), p.locality.value_or(""), p.country.value_or("")}, ", ");
    hit.coordinate = p.coordinate;
    return hit;
}

SearchHelper::SearchHelper(std::unique_ptr<SearchCompleter> completer, std::unique_ptr<Geocoder> geocoder,
                           std::unique_ptr<LocalSearch> search)
    : completer_(std::move(completer)), geocoder_(std::move(geocoder)), search_(std::move(search)) {
    std::weak_ptr<SearchHelper*> weak = self_;
    completer_->update = [weak](std::optional<std::vector<SearchCompletion>> results) {
        auto self = weak.lock();
        if (!self) return;
        // A failed completer still offers the geocoded places.
        (*self)->results_ = results ? std::move(*results) : std::vector<SearchCompletion>{};
        (*self)->publish();
    };
}

SearchHelper::~SearchHelper() { completer_->update = nullptr; }

void SearchHelper::setQuery(const std::string& query) {
    TARN_DCHECK_ON_MAIN_THREAD();
    // Kept trimmed, since applyPlacemarks compares it with the query a geocode was started for;
    // both must be the same form.
    lastQuery_ = addressSearchTrim(query);
    if (!lastQuery_.empty()) {
        completer_->setQueryFragment(lastQuery_);
        scheduleGeocode(lastQuery_);
        return;
    }
    // With emitted_ cleared too, an index from the former list resolves to null rather than to a
    // place no longer shown.
    results_.clear();
    geoResults_.clear();
    emitted_.clear();
    if (onResults) onResults(Json::array());
    completer_->setQueryFragment("");
}

void SearchHelper::scheduleGeocode(const std::string& query) {
    // "Kos" has three characters and gets no geocoding, "Kost" has four and does. Older hits are
    // dropped, so they don't linger beside completions for the shorter text.
    if (graphemeCount(query) < 4) {
        geoResults_.clear();
        return;
    }
    std::weak_ptr<SearchHelper*> weak = self_;
    geocodeWork_ = afterOnMain(0.35, [weak, query] {
        if (auto self = weak.lock()) (*self)->geocode(query);
    });
}

void SearchHelper::geocode(const std::string& query) {
    geocoder_->cancel();
    std::weak_ptr<SearchHelper*> weak = self_;
    geocoder_->geocode(query, [weak, query](std::vector<Placemark> placemarks) {
        if (auto self = weak.lock()) (*self)->applyPlacemarks(placemarks, query);
    });
}

void SearchHelper::applyPlacemarks(const std::vector<Placemark>& placemarks, const std::string& query) {
    // Drops an answer the user has typed past: hits for "Praha" are ignored once the query is
    // "Praha 1". This also covers a geocode still under way when the field is emptied.
    if (query != lastQuery_) return;
    geoResults_.clear();
    for (std::size_t i = 0; i < placemarks.size() && i < 4; ++i) geoResults_.push_back(geoHitOf(placemarks[i], query));
    std::weak_ptr<SearchHelper*> weak = self_;
    onMain([weak] {
        if (auto self = weak.lock()) (*self)->publish();
    });
}

// Payload and entries grow together, so position i in the list sent is position i in emitted_.
// Completions go first and win over equal geocoded hits: completions A, B with hits b, C give A,
// B, C, and index 2 resolves to C.
void SearchHelper::publish() {
    std::set<std::string> seen;
    Json payload = Json::array();
    std::vector<Entry> entries;
    for (const auto& r : results_)
        if (seen.insert(addressSearchKey(r.title, r.subtitle)).second) {
            payload.push_back(Json{{"title", r.title}, {"subtitle", r.subtitle}});
            entries.emplace_back(r);
        }
    for (const auto& g : geoResults_)
        if (seen.insert(addressSearchKey(g.title, g.subtitle)).second) {
            payload.push_back(Json{{"title", g.title}, {"subtitle", g.subtitle}});
            entries.emplace_back(g);
        }
    // Stored before the callback, so a listener that resolves an entry straight away reads the new
    // list.
    emitted_ = std::move(entries);
    if (onResults) onResults(payload);
}

void SearchHelper::resolveEntry(long long index, std::function<void(const Json&)> done) {
    TARN_DCHECK_ON_MAIN_THREAD();
    // An index outside the last list is answered with null, so the caller still gets its callback.
    if (index < 0 || index >= static_cast<long long>(emitted_.size())) return done(Json());
    const Entry& e = emitted_[static_cast<std::size_t>(index)];
    if (const auto* g = std::get_if<GeoHit>(&e)) {
        if (!g->coordinate) return done(Json());
        return done(addressSearchPlace(g->title, g->subtitle, *g->coordinate));
    }
    // Copied out of emitted_, because a new publish may replace that list before the search
    // answers and leave the reference dangling.
    const auto completion = std::get<SearchCompletion>(e);
    search_->search(completion, [completion, done = std::move(done)](std::optional<std::pair<double, double>> c) {
        if (!c) return done(Json());
        done(addressSearchPlace(completion.title, completion.subtitle, *c));
    });
}

TarnAddressSearchModule::TarnAddressSearchModule(Sources sources) : sources_(std::move(sources)) {
    if (!sources_)
        sources_ = [] {
            return std::make_unique<SearchHelper>(emptySearchCompleter(), emptyGeocoder(), emptyLocalSearch());
        };
}

TarnAddressSearchModule::~TarnAddressSearchModule() = default;

SearchHelper& TarnAddressSearchModule::helper() {
    TARN_DCHECK_ON_MAIN_THREAD();
    // The helper is made and its callback connected in the same step, before anyone can set a
    // query on it.
    if (!helper_) {
        helper_ = sources_();
        std::weak_ptr<TarnAddressSearchModule*> weak = self_;
        helper_->onResults = [weak](const Json& payload) {
            if (auto self = weak.lock()) (*self)->sendEvent("onResults", Json{{"results", payload}});
        };
    }
    return *helper_;
}

host::ModuleDefinition TarnAddressSearchModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnAddressSearch")
        .events({"onResults"})
        .function("setQuery", {host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      // Queued on the main queue; the call returns at once.
                      std::weak_ptr<TarnAddressSearchModule*> weak = self_;
                      onMain([weak, query = a.string(0)] {
                          if (auto self = weak.lock()) (*self)->helper().setQuery(query);
                      });
                      return Json();
                  })
        .asyncFunction(
            "resolve", {host::arg(ArgType::Integer)},
            [this](const host::Args& a, host::Promise p) {
                // A place that can't be found resolves the promise with null; it isn't a
                // rejection.
                helper().resolveEntry(a.integer(0), [p](const Json& place) { p.resolve(place); });
            },
            host::Queue::Main);
}

} // namespace tarn::services
