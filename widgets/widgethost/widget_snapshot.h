#pragma once
// The widget snapshot: what the app tells the widgets to show. The app
// writes the JavaScript layer's text unparsed; the host decodes it strictly:
// every required member present and of its type, nothing filled in, nothing
// skipped, so one bad value makes the whole document unreadable.
// Moments are milliseconds since 1970 (fractions allowed).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::widgets {

struct WCan {
    bool task = false;
    bool shift = false;
    bool meeting = false;
};

struct WRef {
    std::string name;
    std::string client;
    std::optional<std::string> img;
    std::string from;
    std::string to;
    bool operator==(const WRef&) const = default;
};

struct WNotice {
    std::string key;
    std::string tint;
    std::string title;
    std::string detail;
    std::string sub;
    std::string route;
    std::optional<double> from;
    std::optional<double> until;
};

struct WShift {
    std::string id;
    std::string title;
    std::string role;
    double start = 0;
    double end = 0;
    std::optional<std::string> ref;
    std::string sub;
    std::string place;
    bool proposal = false;
    std::optional<std::string> rev;
};

struct WMeeting {
    std::string id;
    std::string title;
    double start = 0;
    double end = 0;
    bool allDay = false;
    std::string place;
    bool online = false;
    std::optional<std::string> ref;
    std::string sub;
    std::optional<std::string> img;
    bool invited = false;
    bool live = false;
};

struct WTask {
    std::string id;
    std::string title;
    std::optional<double> due;
    std::string column;
    std::optional<std::string> ref;
    std::string sub;
    std::optional<bool> tap;
};

struct WEvent {
    std::string id;
    std::string title;
    double start = 0;
    double end = 0;
    bool allDay = false;
    std::string cal;
    std::optional<std::string> hex;
    std::string sub;
    std::string route;
};

struct WProject {
    std::string id;
    std::string ref;
    std::string phase;
    std::optional<std::string> shootFrom;
    std::optional<std::string> shootTo;
    std::vector<std::string> days;
};

struct WChat {
    std::string id;
    std::string name;
    std::string sub;
    double at = 0;
    std::int64_t unread = 0;
    std::string kind;
    std::optional<std::string> img;
    std::string initials;
    std::optional<std::string> ref;
};

struct WChats {
    std::int64_t total = 0;
    std::vector<WChat> items;
    std::int64_t unread = 0;
    std::int64_t unreadChats = 0;
};

struct WMoney {
    std::string currency;
    double amount = 0;
    bool operator==(const WMoney&) const = default;
};

struct WFinanceItem {
    std::string id;
    std::string title;
    std::string sub;
    std::optional<std::string> ref;
    std::string status;
    std::optional<WMoney> money;
    std::optional<std::string> submitBy;
    std::optional<std::string> day;
    std::string route;
};

struct WFinance {
    std::int64_t total = 0;
    std::vector<WFinanceItem> items;
    std::int64_t todo = 0;
    std::optional<std::vector<WMoney>> waiting;
    std::optional<std::vector<double>> months;
};

struct WShootDay {
    std::string id;
    std::string ref;
    std::string date;
    std::string title;
    std::string call;
    std::string place;
    std::int64_t index = 0;
    std::int64_t count = 0;
};

struct WShootItem {
    std::string time;
    std::string title;
    bool operator==(const WShootItem&) const = default;
};

struct WShoot {
    std::int64_t total = 0;
    std::vector<WShootDay> items;
    std::vector<WShootItem> program;
    std::int64_t programTotal = 0;
};

struct WOrgItem {
    std::string id;
    std::string cal;
    std::string title;
    std::string sub;
    double start = 0;
    double end = 0;
    std::string route;
};

struct WOrg {
    std::string id;
    std::string name;
    std::string initials;
    std::optional<std::string> img;
    std::vector<WOrgItem> items;
    std::optional<std::string> announcement;
    std::optional<std::int64_t> overdueInvoices;
    std::optional<std::int64_t> joinRequests;
};

template <class T>
struct WList {
    std::int64_t total = 0;
    std::vector<T> items;
};

struct TarnSnapshot {
    std::int64_t schema = 0;
    double generatedAt = 0;
    std::string lang;
    bool locked = false;
    bool signedIn = false;
    std::optional<std::string> owner;
    std::optional<WCan> can;
    std::map<std::string, WRef> refs;
    std::vector<WNotice> notices;
    WList<WShift> shifts;
    WList<WMeeting> meetings;
    WList<WTask> tasks;
    WList<WEvent> events;
    WList<WProject> projects;
    WChats chats;
    WFinance finance;
    WShoot shoot;
    std::optional<WOrg> org;

    // The project a record points to; absent for no reference or an unknown one.
    const WRef* ref(const std::optional<std::string>& key) const;
};

// Decoding takes moments beyond the range of a JavaScript date as its bounds
// and counts as 0 to kMaxCount, so no arithmetic on them can overflow, and
// cuts texts shown on a face (titles, names, lines; never ids, references or
// routes) to kMaxShownTextBytes with "…": far more than any face shows.
inline constexpr double kMaxMomentMs = 8.64e15;
inline constexpr std::int64_t kMaxCount = 1'000'000'000'000;
inline constexpr std::size_t kMaxShownTextBytes = 16 * 1024;

// Sums and differences of counts, held at the ends of the 64-bit range.
inline std::int64_t countPlus(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
}
inline std::int64_t countMinus(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

// A snapshot shared by the entries of a timeline, read-only: copying an entry
// copies a pointer. edit() gives a copy of one's own to change.
class SharedSnapshot {
public:
    SharedSnapshot() = default;
    SharedSnapshot(std::nullopt_t) {}
    SharedSnapshot(TarnSnapshot s) : p_(std::make_shared<TarnSnapshot>(std::move(s))) {}
    SharedSnapshot(std::optional<TarnSnapshot> s) {
        if (s) p_ = std::make_shared<TarnSnapshot>(std::move(*s));
    }

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }
    const TarnSnapshot& operator*() const { return *p_; }
    const TarnSnapshot* operator->() const { return p_.get(); }
    TarnSnapshot& edit() {
        if (p_.use_count() > 1) p_ = std::make_shared<TarnSnapshot>(*p_);
        return *std::const_pointer_cast<TarnSnapshot>(p_);
    }
    void reset() { p_.reset(); }
    // Whether both hold the very same snapshot (not an equal copy).
    bool sameAs(const SharedSnapshot& other) const { return p_ == other.p_; }

private:
    std::shared_ptr<const TarnSnapshot> p_;
};

// Strict decoding; the error names the path of the first bad value.
json::JsonResult<TarnSnapshot> decodeSnapshot(std::string_view text);
json::JsonResult<TarnSnapshot> decodeSnapshotValue(const Json& value);
// The same keys in table order, optional members left out when absent.
std::string encodeSnapshot(const TarnSnapshot& snapshot);

} // namespace tarn::widgets
