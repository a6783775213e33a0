/*
 * Turns a weather provider's data into JSON for script. A forecast becomes one text with current,
 * hourly and daily parts. A request for hours passes weatherWindow first, then the provider, then
 * weatherHourRecords, which cuts the result to the same window. Times are Unix seconds inside and
 * become UTC text on the way out. The script functions run on the background queue, and when no
 * provider is supplied, all three end in an error.
 */
#include "services/weather.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/json_fields.h"

namespace tarn::services {

namespace {

host::ModuleError weatherUnavailable() {
    return host::ModuleError{"ERR_UNAVAILABLE", "Počasí není na tomto počítači k dispozici.", "TarnWeather"};
}

host::ModuleError badRequest(const std::string& message) {
    return host::ModuleError{"E_WEATHER_BAD_REQUEST", message, "TarnWeather"};
}

Json weatherDate(const std::optional<double>& t) { return t ? Json(weatherIso(*t)) : Json(); }

// Days since 1970-01-01 of a proleptic Gregorian date.
long long weatherDaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March here, which puts the leap day at the end of the year. For
    // 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11; the 153 / 5 pattern gives the days of the months
    // before.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

} // namespace

// The arguments are ignored and no request is made. fetchJSON passes this error on as it is,
// whereas fetchHours replaces it with its own.
Expected<WeatherForecast, host::ModuleError> UnavailableWeatherProvider::forecast(double, double) {
    return unexpected(weatherUnavailable());
}

Expected<std::vector<WeatherHour>, host::ModuleError> UnavailableWeatherProvider::hourly(double, double, double,
                                                                                         double) {
    return unexpected(weatherUnavailable());
}

Expected<WeatherAttribution, host::ModuleError> UnavailableWeatherProvider::attribution() {
    return unexpected(weatherUnavailable());
}

std::optional<double> parseWeatherIso(const std::string& s) {
    // YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto is = [&](std::size_t at, char c) { return at < s.size() && s[at] == c; };
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
               se = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || !is(4, '-') || !is(7, '-') || !(is(10, 'T') || is(10, 't')) ||
        !is(13, ':') || !is(16, ':'))
        return std::nullopt;
    // These ranges come before the table lookup, which needs a month of 1 to 12. Second 60, a leap
    // second, is accepted and runs into the next minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    // The table allows 29 days in February, so common years are sorted out here: 2000-02-29
    // passes, 2100-02-29 does not.
    if (*d > monthDays[*mo - 1] || (*mo == 2 && *d == 29 && !leap)) return std::nullopt;
    std::size_t at = 19;
    double fraction = 0;
    if (is(at, '.')) {
        // Each digit weighs a tenth of the one before: .25 is 0.2 + 0.05.
        double scale = 0.1;
        ++at;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            fraction += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offset = 0;
    if (is(at, 'Z') || is(at, 'z')) {
        ++at;
    } else if (is(at, '+') || is(at, '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || !is(at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        // "+02:00" gives 7200, which the last line subtracts: 12:00:00+02:00 is 10:00:00Z.
        offset = (*oh * 60 + *om) * 60 * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // at now points just behind the zone; anything that follows makes the whole text invalid.
    if (at != s.size()) return std::nullopt;
    const long long days = weatherDaysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    return static_cast<double>(days * 86400 + *h * 3600 + *mi * 60 + *se - offset) + fraction;
}

std::string weatherIso(double unixSeconds) {
    // floor keeps times before 1970 right: -0.5 becomes second -1, 23:59:59, where a plain cast
    // would give 0.
    const auto t = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

double weatherRound(double value, int places) {
    const double scale = std::pow(10.0, places);
    // To 2 places, 49.1951 becomes 4919.51, then 4920, then 49.2.
    return std::round(value * scale) / scale; // std::round takes halves away from zero
}

// now decides just which hours are dropped; days are taken in the provider's order. The sun and
// moon parts come from the first day and are absent when there are no days.
std::string weatherForecastJSON(const WeatherForecast& f, double now) {
    const auto& c = f.current;
    Json current{{"temp", c.tempC},
                 {"feelsLike", c.feelsLikeC},
                 {"symbol", c.symbol},
                 {"condition", c.condition},
                 {"humidity", c.humidity},
                 {"uvIndex", c.uvIndex},
                 {"uvCategory", c.uvCategory},
                 {"windSpeed", c.windKmh},
                 {"windGust", c.gustKmh ? Json(*c.gustKmh) : Json()},
                 {"windDirection", c.windDeg},
                 {"windCompass", c.compass}};
    Json hourly = Json::array();
    for (const auto& h : f.hours) {
        if (hourly.size() >= 24) break;
        // The hour in progress is kept: at 10:30 the 10:00 entry stays and the 09:00 one goes.
        if (h.time < now - 3600) continue;
        hourly.push_back(
            {{"time", weatherIso(h.time)}, {"temp", h.tempC}, {"symbol", h.symbol}, {"precip", h.precipChance}});
    }
    Json daily = Json::array();
    for (std::size_t i = 0; i < f.days.size() && i < 10; ++i) {
        const auto& d = f.days[i];
        daily.push_back({{"date", weatherIso(d.date)},
                         {"low", d.lowC},
                         {"high", d.highC},
                         {"symbol", d.symbol},
                         {"precip", d.precipChance},
                         {"condition", d.condition},
                         {"sunrise", weatherDate(d.sunrise)},
                         {"sunset", weatherDate(d.sunset)}});
    }
    Json out{{"current", current}, {"hourly", hourly}, {"daily", daily}};
    if (!f.days.empty()) {
        const auto& d = f.days.front();
        out["sun"] = {{"sunrise", weatherDate(d.sunrise)}, {"sunset", weatherDate(d.sunset)}};
        out["moon"] = {
            {"phase", d.moonPhase}, {"moonrise", weatherDate(d.moonrise)}, {"moonset", weatherDate(d.moonset)}};
    }
    return json::dumpJson(out);
}

Json weatherHourRecords(const std::vector<WeatherHour>& hours, double start, double end) {
    Json out = Json::array();
    for (const auto& h : hours) {
        // Keeps an hour that began before start but reaches into the window: for 10:30 to 12:00 on
        // whole hours, 10:00 and 11:00 stay and 12:00 is out.
        if (h.time < start - 3600 || h.time >= end) continue;
        static const char* const known[] = {"hail", "mixed", "rain", "sleet", "snow"};
        // A kind outside the list becomes "precipitation" and an empty one "clear", so script sees
        // a fixed set of words.
        std::string kind = h.precipKind.empty() ? "clear" : "precipitation";
        for (const char* k : known)
            if (h.precipKind == k) kind = k;
        // NaN and negative amounts are written as 0.
        const double mm = std::isnan(h.precipMm) || h.precipMm < 0 ? 0.0 : h.precipMm;
        out.push_back({{"time", weatherIso(h.time)},
                       {"conditionCode", h.conditionCode},
                       {"symbol", h.symbol},
                       {"precipChance", h.precipChance},
                       {"precipIntensityMmH", weatherRound(mm)},
                       {"precipType", kind},
                       {"cloudCover", h.cloudCover},
                       {"windSpeedKmh", weatherRound(h.windKmh)},
                       {"windDirectionDeg", weatherRound(h.windDeg)},
                       {"tempC", weatherRound(h.tempC)}});
    }
    return out;
}

Expected<std::pair<double, double>, host::ModuleError>
weatherWindow(double lat, double lng, const std::string& startISO, const std::string& endISO) {
    // NaN fails isfinite, and so do missing coordinates, which fetchHours passes as NaN; 90 and
    // 180 themselves are allowed.
    if (!std::isfinite(lat) || !std::isfinite(lng) || std::fabs(lat) > 90 || std::fabs(lng) > 180)
        return unexpected(badRequest("bad_request: coords"));
    const auto start = parseWeatherIso(startISO);
    if (!start) return unexpected(badRequest("bad_request: iso"));
    const auto end = parseWeatherIso(endISO);
    if (!end) return unexpected(badRequest("bad_request: iso"));
    constexpr double kEarliest = 1627776000; // 2021-08-01T00:00:00Z
    // 259200 s are 72 hours, and exactly that length still passes; a start equal to the end does
    // not.
    if (!(*start < *end) || *end - *start > 259200 || *start < kEarliest)
        return unexpected(badRequest("bad_request: window"));
    return std::make_pair(*start, *end);
}

TarnWeatherModule::TarnWeatherModule(std::shared_ptr<WeatherProvider> provider, Clock now)
    : provider_(std::move(provider)), now_(std::move(now)) {
    if (!provider_) provider_ = std::make_shared<UnavailableWeatherProvider>();
    if (!now_)
        now_ = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
}

host::ModuleDefinition TarnWeatherModule::definition() {
    using host::ArgType;
    // The functions capture these copies and not this, so a background call keeps its provider
    // alive even when the module is gone.
    auto provider = provider_;
    auto now = now_;
    return host::ModuleDefinition("TarnWeather")
        .asyncFunction(
            "fetchJSON", {host::nullableArg(ArgType::Number), host::nullableArg(ArgType::Number)},
            [provider, now](const host::Args& a, host::Promise p) {
                // A null coordinate reaches the provider as NaN, so judging it is left to the
                // provider.
                auto f = provider->forecast(a[0].is_number() ? a.number(0) : NAN, a[1].is_number() ? a.number(1) : NAN);
                if (!f) return p.reject(f.error());
                p.resolve(Json(weatherForecastJSON(*f, now())));
            },
            host::Queue::Background)
        .asyncFunction(
            "fetchHours",
            {host::nullableArg(ArgType::Number), host::nullableArg(ArgType::Number), host::arg(ArgType::String),
             host::arg(ArgType::String)},
            [provider](const host::Args& a, host::Promise p) {
                // NaN and the infinities arrive as null: not a coordinate.
                const double lat = a[0].is_number() ? a.number(0) : NAN;
                const double lng = a[1].is_number() ? a.number(1) : NAN;
                auto window = weatherWindow(lat, lng, a.string(2), a.string(3));
                if (!window) return p.reject(window.error());
                // The checks use the exact coordinates, but the provider gets them to 2 decimals:
                // 50.0876 is asked for as 50.09.
                auto hours =
                    provider->hourly(weatherRound(lat, 2), weatherRound(lng, 2), window->first, window->second);
                if (!hours) return p.reject(host::ModuleError{"E_WEATHER_UPSTREAM", "upstream", "TarnWeather"});
                // The window is applied again, so hours the provider returns outside it are
                // dropped. The result is JSON text in a string, as in fetchJSON, which script has
                // to parse.
                p.resolve(Json(json::dumpJson(weatherHourRecords(*hours, window->first, window->second))));
            },
            host::Queue::Background)
        .asyncFunction(
            "fetchAttribution", {},
            [provider](const host::Args&, host::Promise p) {
                auto a = provider->attribution();
                if (!a) return p.reject(a.error());
                p.resolve(Json{{"serviceName", a->serviceName},
                               {"markLight", a->markLight},
                               {"markDark", a->markDark},
                               {"legalPage", a->legalPage}});
            },
            host::Queue::Background);
}

} // namespace tarn::services
