/*
 * Builds attribute values and gives them an equality and a hash that agree, so that equal values
 * meet in a hash table. Doubles go through one pair of helpers, which treat NaN as equal to NaN
 * and the two zeros as one. Fonts and paragraph styles pass through sharedValue, which looks them
 * up under a lock in a process-wide table, so equal ones can share an allocation. Comparing and
 * hashing then visit the variant, taking the kind into account before the contents.
 */
#include "text/attr_value.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tarn::text {
namespace {

std::size_t mix(std::size_t seed, std::size_t v) {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Whatever sameDouble calls equal must hash the same here; NaN has many bit patterns, so it is
// caught before std::hash sees it.
std::size_t hashDouble(double d) {
    if (std::isnan(d)) return 0x7ff8;
    if (d == 0) return 0; // -0 and +0 are equal
    return std::hash<double>{}(d);
}

bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace

std::size_t hashValue(const Color& c) {
    std::size_t h = hashDouble(c.red);
    h = mix(h, hashDouble(c.green));
    h = mix(h, hashDouble(c.blue));
    return mix(h, hashDouble(c.alpha));
}

std::size_t hashValue(const Font& f) {
    std::size_t h = std::hash<std::string>{}(f.family);
    h = mix(h, std::hash<std::string>{}(f.faceName));
    h = mix(h, hashDouble(f.size));
    // The two flags share one number: bold gives 1, italic 2, both 3.
    return mix(h, (f.bold ? 1u : 0u) | (f.italic ? 2u : 0u));
}

std::size_t hashValue(const ParagraphStyle& p) {
    std::size_t h = static_cast<std::size_t>(p.alignment);
    // A field hashed here must also count in the equality of styles, or equal styles would miss
    // each other in the table; a field left out would only add collisions.
    for (double d : {p.firstLineHeadIndent, p.headIndent, p.tailIndent, p.minimumLineHeight, p.maximumLineHeight,
                     p.lineHeightMultiple, p.paragraphSpacingBefore, p.paragraphSpacing, p.hyphenationFactor})
        h = mix(h, hashDouble(d));
    return mix(h, static_cast<std::size_t>(p.lineBreakMode));
}

namespace {

// The fonts or paragraph styles values hold, one copy of each: a text's
// paragraphs use a handful. A table grown past any real use starts over (the
// values keep theirs).
template <class T>
std::shared_ptr<const T> sharedValue(const T& value) {
    struct Hash {
        std::size_t operator()(const T& v) const { return hashValue(v); }
    };
    // These statics exist once per T, so fonts and paragraph styles have separate locks and
    // tables.
    static std::mutex lock;
    static auto* table = new std::unordered_map<T, std::shared_ptr<const T>, Hash>; // never destroyed
    std::lock_guard guard(lock);
    if (auto it = table->find(value); it != table->end()) return it->second;
    // After a clear, a value equal to an older one gets a second copy, which is why equality
    // cannot rest on pointers alone.
    if (table->size() >= 512) table->clear();
    return table->emplace(value, std::make_shared<const T>(value)).first->second;
}

} // namespace

AttrValue::AttrValue(const Font& v) : v_(sharedValue(v)) {}
AttrValue::AttrValue(const ParagraphStyle& v) : v_(sharedValue(v)) {}

// Null for any other kind. The pointer is borrowed from the shared copy and holds only while some
// owner of that copy lives.
const Font* AttrValue::asFont() const {
    auto p = std::get_if<std::shared_ptr<const Font>>(&v_);
    return p ? p->get() : nullptr;
}

const ParagraphStyle* AttrValue::asParagraphStyle() const {
    auto p = std::get_if<std::shared_ptr<const ParagraphStyle>>(&v_);
    return p ? p->get() : nullptr;
}

const AttrObject* AttrValue::asObject() const {
    auto p = std::get_if<std::shared_ptr<const AttrObject>>(&v_);
    return p ? p->get() : nullptr;
}

bool AttrValue::operator==(const AttrValue& o) const {
    if (v_.index() != o.v_.index()) return false;
    return std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            // Cannot throw, since the kinds were found equal above.
            const auto& b = std::get<T>(o.v_);
            if constexpr (std::is_same_v<T, double>) {
                return sameDouble(a, b);
            } else if constexpr (std::is_same_v<T, Color>) {
                return sameDouble(a.red, b.red) && sameDouble(a.green, b.green) && sameDouble(a.blue, b.blue) &&
                       sameDouble(a.alpha, b.alpha);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const Font>> ||
                                 std::is_same_v<T, std::shared_ptr<const ParagraphStyle>>) {
                // Equal pointers settle it without a look at the contents; a null pointer equals
                // only another null.
                return a == b || (a && b && *a == *b);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const AttrObject>>) {
                return a == b || (a && b && a->equals(*b));
            } else {
                return a == b;
            }
        },
        v_);
}

// Mixing in the kind sets apart values whose contents may hash alike, such as true and the integer
// 1. A null pointer counts as 0 within its kind.
std::size_t AttrValue::hash() const {
    const std::size_t kind = v_.index();
    return mix(kind, std::visit(
                         [](const auto& a) -> std::size_t {
                             using T = std::decay_t<decltype(a)>;
                             if constexpr (std::is_same_v<T, double>) {
                                 return hashDouble(a);
                             } else if constexpr (std::is_same_v<T, Color>) {
                                 return hashValue(a);
                             } else if constexpr (std::is_same_v<T, std::shared_ptr<const Font>> ||
                                                  std::is_same_v<T, std::shared_ptr<const ParagraphStyle>>) {
                                 return a ? hashValue(*a) : 0;
                             } else if constexpr (std::is_same_v<T, std::shared_ptr<const AttrObject>>) {
                                 return a ? a->hash() : 0;
                             } else {
                                 return std::hash<T>{}(a);
                             }
                         },
                         v_));
}

} // namespace tarn::text
