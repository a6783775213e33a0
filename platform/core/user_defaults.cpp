#include "core/user_defaults.h"

#include "core/app_paths.h"
#include "core/logger.h"

namespace tarn {

namespace {
const Logger& log() {
    static const Logger l("cz.tarn.app", "defaults");
    return l;
}
} // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    auto text = readFile(file_);
    if (!text) {
        log().error("Nastavení nelze přečíst: ", text.error().message);
        return;
    }
    auto parsed = json::parseJson(*text);
    if (!parsed || !parsed->is_object()) {
        // Keep the damaged file for inspection rather than overwrite it silently.
        auto aside = file_;
        aside += ".damaged";
        std::filesystem::rename(file_, aside, ec);
        log().error("Soubor nastavení je poškozený, odložen jako ", aside.string());
        return;
    }
    values_ = std::move(*parsed);
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults d(AppPaths::config() / "defaults.json");
    return d;
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void UserDefaults::set(const std::string& key, Json value) {
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        ++generation_;
    }
    persist();
}

void UserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (values_.erase(key) == 0) return;
        ++generation_;
    }
    persist();
}

bool UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

void UserDefaults::persist() {
    // Writers queue on writeMutex_; each writes the newest snapshot, and a
    // writer that finds it already written does nothing.
    std::lock_guard writeLock(writeMutex_);
    std::string text;
    std::uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        gen = generation_;
        if (gen <= written_) return;
        text = json::dumpJson(values_);
    }
    auto r = writeFileAtomically(file_, text);
    if (!r) {
        log().error("Nastavení nelze uložit: ", r.error().message);
        return;
    }
    written_ = gen;
}

} // namespace tarn
