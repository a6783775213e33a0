#pragma once
// TarnWeather: forecasts reshaped into flat records with fixed units and
// keys, over a weather provider. The desktop has no weather service: its
// provider fails, and "fetchHours" reports that as "upstream".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json_fwd.h"
#include "host/native_module.h"

namespace tarn::services {

// Values as the service gives them, already in °C, km/h, degrees and mm; times in Unix seconds.
struct WeatherCurrent {
    double tempC = 0, feelsLikeC = 0;
    std::string symbol, condition;
    double humidity = 0;
    int uvIndex = 0;
    std::string uvCategory;
    double windKmh = 0;
    std::optional<double> gustKmh;
    double windDeg = 0;
    std::string compass;
};

struct WeatherHour {
    double time = 0;
    double tempC = 0;
    std::string symbol;
    std::string conditionCode;
    double precipChance = 0;
    double precipMm = 0;
    std::string precipKind; // "" none, "hail", "mixed", "rain", "sleet", "snow" or another kind
    double cloudCover = 0;
    double windKmh = 0, windDeg = 0;
};

struct WeatherDay {
    double date = 0;
    double lowC = 0, highC = 0;
    std::string symbol, condition;
    double precipChance = 0;
    std::optional<double> sunrise, sunset, moonrise, moonset;
    std::string moonPhase;
};

struct WeatherForecast {
    WeatherCurrent current;
    std::vector<WeatherHour> hours;
    std::vector<WeatherDay> days;
};

struct WeatherAttribution {
    std::string serviceName, markLight, markDark, legalPage;
};

class WeatherProvider {
public:
    virtual ~WeatherProvider() = default;
    virtual Expected<WeatherForecast, host::ModuleError> forecast(double lat, double lng) = 0;
    virtual Expected<std::vector<WeatherHour>, host::ModuleError> hourly(double lat, double lng, double start,
                                                                         double end) = 0;
    virtual Expected<WeatherAttribution, host::ModuleError> attribution() = 0;
};

// The desktop's: no weather service.
class UnavailableWeatherProvider final : public WeatherProvider {
public:
    Expected<WeatherForecast, host::ModuleError> forecast(double, double) override;
    Expected<std::vector<WeatherHour>, host::ModuleError> hourly(double, double, double, double) override;
    Expected<WeatherAttribution, host::ModuleError> attribution() override;
};

// Internet date-time, with or without fractional seconds; Unix seconds.
std::optional<double> parseWeatherIso(const std::string& text);
// UTC, no fractional seconds.
std::string weatherIso(double unixSeconds);
// Halves away from zero, to 3 (or `places`) decimals.
double weatherRound(double value, int places = 3);

std::string weatherForecastJSON(const WeatherForecast& forecast, double now);
// The hours of [start − 1 h, end) as fetchHours writes them.
Json weatherHourRecords(const std::vector<WeatherHour>& hours, double start, double end);
// fetchHours' checks, in order; on success the start and end.
Expected<std::pair<double, double>, host::ModuleError>
weatherWindow(double lat, double lng, const std::string& startISO, const std::string& endISO);

class TarnWeatherModule : public host::NativeModule {
public:
    using Clock = std::function<double()>; // Unix seconds
    explicit TarnWeatherModule(std::shared_ptr<WeatherProvider> provider = nullptr, Clock now = nullptr);
    host::ModuleDefinition definition() override;

private:
    std::shared_ptr<WeatherProvider> provider_;
    Clock now_;
};

} // namespace tarn::services
