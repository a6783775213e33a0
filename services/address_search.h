#pragma once
// TarnAddressSearch: suggestions while the user types, merged from a search
// completer (every change) and a geocoder (after a 0.35 s pause, for four or
// more characters), and a chosen entry resolved to an address and its
// coordinates. The sources are interfaces; the desktop has none, so its lists
// stay empty. Everything runs on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_fwd.h"
#include "core/scheduler.h"
#include "host/native_module.h"

namespace tarn::services {

struct SearchCompletion {
    std::string title, subtitle;
};

struct Placemark {
    std::optional<std::string> thoroughfare, subThoroughfare, name, locality, postalCode, country;
    std::optional<std::pair<double, double>> coordinate;
};

struct GeoHit {
    std::string title, subtitle;
    std::optional<std::pair<double, double>> coordinate;
};

class SearchCompleter {
public:
    virtual ~SearchCompleter() = default;
    // Results come later through `update` (none on failure), on the main queue.
    virtual void setQueryFragment(const std::string& fragment) = 0;
    std::function<void(std::optional<std::vector<SearchCompletion>>)> update;
};

class Geocoder {
public:
    virtual ~Geocoder() = default;
    virtual void cancel() = 0;
    // Answers once, on the main queue; an empty list on failure.
    virtual void geocode(const std::string& address, std::function<void(std::vector<Placemark>)> done) = 0;
};

class LocalSearch {
public:
    virtual ~LocalSearch() = default;
    // The first map item's coordinate, or none; once, on the main queue.
    virtual void search(const SearchCompletion& completion,
                        std::function<void(std::optional<std::pair<double, double>>)> done) = 0;
};

// The desktop's sources: nothing to search.
std::unique_ptr<SearchCompleter> emptySearchCompleter();
std::unique_ptr<Geocoder> emptyGeocoder();
std::unique_ptr<LocalSearch> emptyLocalSearch();

GeoHit geoHitOf(const Placemark& p, const std::string& query);
// User-perceived characters.
std::size_t graphemeCount(const std::string& utf8);

class SearchHelper {
public:
    SearchHelper(std::unique_ptr<SearchCompleter> completer, std::unique_ptr<Geocoder> geocoder,
                 std::unique_ptr<LocalSearch> search);
    ~SearchHelper();

    std::function<void(const Json& payload)> onResults;

    void setQuery(const std::string& query);
    void resolveEntry(long long index, std::function<void(const Json& place)> done);

    const std::string& lastQuery() const { return lastQuery_; }

private:
    using Entry = std::variant<SearchCompletion, GeoHit>;
    void scheduleGeocode(const std::string& query);
    void geocode(const std::string& query);
    void applyPlacemarks(const std::vector<Placemark>& placemarks, const std::string& query);
    void publish();

    std::unique_ptr<SearchCompleter> completer_;
    std::unique_ptr<Geocoder> geocoder_;
    std::unique_ptr<LocalSearch> search_;
    std::vector<SearchCompletion> results_;
    std::vector<GeoHit> geoResults_;
    std::vector<Entry> emitted_;
    TaskHandle geocodeWork_;
    std::string lastQuery_;
    std::shared_ptr<SearchHelper*> self_ = std::make_shared<SearchHelper*>(this);
};

class TarnAddressSearchModule : public host::NativeModule {
public:
    using Sources = std::function<std::unique_ptr<SearchHelper>()>;
    explicit TarnAddressSearchModule(Sources sources = nullptr);
    ~TarnAddressSearchModule() override;
    host::ModuleDefinition definition() override;

private:
    std::unique_ptr<SearchHelper> helper_; // made and used on the main queue
    Sources sources_;
    std::shared_ptr<TarnAddressSearchModule*> self_ = std::make_shared<TarnAddressSearchModule*>(this);
    SearchHelper& helper();
};

} // namespace tarn::services
