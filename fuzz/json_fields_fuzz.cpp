// Parses arbitrary text and reads it with the shared field readers: parsing
// never crashes, refuses only what the depth count refuses or what is not
// JSON, and whatever reads writes back to text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"
#include "core/json_record.h"

namespace {

struct Item {
    std::string id;
    std::optional<double> size;
    std::int64_t count = 3;
    float gain = 1;
    std::vector<std::string> tags;
    std::optional<std::vector<std::array<float, 3>>> points;
};

// Puts one field under each kind of reader, with limits on range and item count, so that readItem
// reaches them all through a single record.
constexpr auto kItem = tarn::json::record(
    tarn::json::required("id", &Item::id), tarn::json::optional("size", &Item::size),
    tarn::json::defaulted("count", &Item::count).inRange(0, 1000), tarn::json::lenient("gain", &Item::gain),
    tarn::json::lenientList("tags", &Item::tags).atMostItems(8),
    tarn::json::optional("points", &Item::points).atMostItems(16));

// Text that does not decode as T is no failure. Once a value has decoded, it must survive writing
// and reading unchanged, compared with T's own ==.
template <class T>
void roundTrip(const tarn::Json& doc) {
    auto first = tarn::json::decodeValue<T>(doc, "v");
    if (!first) return;
    auto written = tarn::json::encodeValue(*first, "v");
    if (!written) std::abort(); // anything read is writable
    auto second = tarn::json::decodeValue<T>(*written, "v");
    if (!second || !(*second == *first)) std::abort();
}

void readItem(const tarn::Json& doc) {
    auto item = kItem.read(doc, "");
    if (!item) return;
    auto written = kItem.write(*item);
    if (!written) std::abort();
    auto again = kItem.read(*written, "");
    if (!again) std::abort();
    // Item has no ==, so two writes are compared as text. The first write is the reference, not
    // the input document.
    if (tarn::json::dumpJson(*kItem.write(*again)) != tarn::json::dumpJson(*written)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool tooDeep = tarn::json::nestingDepth(text) > tarn::json::kMaxJsonDepth;
    auto doc = tarn::json::parseJson(text);
    // The check goes one way: text nested too deeply must be refused, but shallow text may be
    // refused too, for not being JSON.
    if (tooDeep && doc) std::abort();
    if (!doc) return 0;

    // Written text parses back to the same value.
    const std::string dumped = tarn::json::dumpJson(*doc);
    auto back = tarn::json::parseJson(dumped);
    if (!back) std::abort();
    // Compares the dumps, so a value that changes its spelling on the second pass also counts as a
    // failure.
    if (tarn::json::dumpJson(*back) != dumped) std::abort();

    roundTrip<std::int64_t>(*doc);
    roundTrip<std::uint32_t>(*doc);
    roundTrip<bool>(*doc);
    roundTrip<std::string>(*doc);
    roundTrip<std::vector<std::int32_t>>(*doc);
    roundTrip<std::array<double, 4>>(*doc);
    roundTrip<std::vector<std::vector<std::string>>>(*doc);
    (void)tarn::json::decodeValue<float>(*doc, "v");
    (void)tarn::json::decodeValue<std::optional<std::vector<float>>>(*doc, "v");
    (void)tarn::json::lenientList<std::int64_t>(*doc, "list", 4);
    readItem(*doc);
    // Trying each element as well lets one array input exercise the record reader many times.
    if (doc->is_array())
        for (const auto& e : *doc) readItem(e);
    return 0;
}
