// USDC, the binary "crate" form of a layer: the bootstrap and table of
// contents, the token, string, field, field-set, path and spec sections, and
// the value representations a model's layers use (scalars, vectors,
// matrices, arrays with their integer and float compression, token and path
// lists, list operations of references and payloads, variant selections).
// Every count and offset is checked against the bytes, and every
// decompressed size against what its input can give, before allocating; the
// tables are counted against the layer's memory cap before they are
// unpacked, and the spec tree (with every text copied into it) as it grows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "usd/usd_layer.h"
#include "usd/usdc_format.h"

namespace tarn::usd {

namespace {

using namespace crate;

// For a malformed file; a sound one over a cap gets its text from `refuse`, without this prefix.
UsdError crateError(const std::string& what) { return UsdError{"Vrstva USDC je poškozená: " + what}; }

// Reads one crate in a fixed chain: the section table first, then the tables, unpacked into member
// vectors, then `build`, which walks the specs and makes prims and properties. Tables refer to
// each other by index, and an index is checked either when its table is read or where it is used.
// Bool methods return false on failure and leave the reason in `error_`; those that return a text
// or a path give an empty one instead, so their callers have to look at `error_`.
class CrateReader {
    // The fields a model reads.
    enum FieldKey : std::uint8_t {
        kFieldMetersPerUnit,
        kFieldUpAxis,
        kFieldDefaultPrim,
        kFieldSpecifier,
        kFieldTypeName,
        kFieldReferences,
        kFieldPayload,
        kFieldVariantSelection,
        kFieldPrimChildren,
        kFieldDefault,
        kFieldInterpolation,
        kFieldElementSize,
        kFieldTargetPaths,
        kFieldConnectionPaths,
        kFieldKeys,
        // One value serves as the number of wanted fields and as the mark of an unwanted one, so a
        // key has to be compared with kUnread before it indexes an array of kFieldKeys.
        kUnread = kFieldKeys,
    };
    static FieldKey fieldKeyOf(std::string_view name) {
        // The order has to match FieldKey, since a name's position becomes its key: "upAxis" at 1
        // is kFieldUpAxis.
        static constexpr std::array<std::string_view, kFieldKeys> kNames{
            "metersPerUnit", "upAxis",      "defaultPrim",      "specifier",      "typeName",
            "references",    "payload",     "variantSelection", "primChildren",   "default",
            "interpolation", "elementSize", "targetPaths",      "connectionPaths"};
        for (std::size_t i = 0; i < kNames.size(); ++i)
            if (kNames[i] == name) return static_cast<FieldKey>(i);
        return kUnread;
    }
    // A spec's fields: far more than any schema gives one.
    static constexpr std::size_t kMaxFieldsPerSpec = 256;

    struct PathNode {
        // Stays false for an index the tree never reaches; `specs` and `pathString` refuse such a
        // path.
        bool set = false;
        bool property = false;
        // -1 for the root, where the walks upwards end.
        int parent = -1;
        int depth = 0;
        std::uint32_t element = 0; // its token
        // An upper bound: each element counts one separator, though a variant's has none.
        std::size_t length = 0;    // of the path's text
    };
    struct Field {
        std::uint32_t name = 0;
        // Resolved from the name once, so that `build` need not compare texts for each spec.
        FieldKey key = kUnread;
        std::uint64_t rep = 0;
    };
    // `path` indexes `paths_`, and `fieldSet` the first entry of a run in `fieldSets_`. `type` is
    // kept as read, since `build` passes over kinds it does not handle.
    struct Spec {
        std::uint32_t path, fieldSet, type;
    };

public:
    // Keeps a view, not a copy: `bytes` has to outlive the reader.
    CrateReader(std::string_view bytes, const LayerLimits& limits) : b_(bytes), limits_(limits) {}

    // The order is fixed by the lookups: strings, fields and paths check against the tokens, and
    // specs against paths and field sets. The first stage to fail stops the chain. Meant for one
    // call per reader, as tables are appended to and the counters are not reset.
    UsdResult<Layer> read() {
        Layer layer;
        if (!bootstrap() || !sections() || !tokens() || !strings() || !fields() || !fieldSets() || !paths() ||
            !specs() || !build(layer))
            return unexpected(refusal_.empty() ? crateError(error_) : UsdError{refusal_});
        return layer;
    }

private:
    // Only the first reason is kept, so a later failure that follows from it cannot hide it.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    // A sound crate holding more than the caps allow.
    bool refuse(const std::string& what) {
        // Filling `refusal_` too makes `read` give the reason as it stands, without the
        // damaged-file prefix. After an earlier failure neither text changes.
        if (error_.empty()) error_ = refusal_ = what;
        return false;
    }

    // The tables' memory, counted before each is unpacked; the spec tree's as it grows.
    bool chargeTables(std::uint64_t bytes, const char* table) {
        tableBytes_ += bytes;
        return tableBytes_ <= limits_.maxBytes ||
               refuse(std::string("Vrstva USDC je příliš velká (") + table + "), model ji nemůže použít");
    }
    // A counter apart from the tables', held against the same cap. Callers charge before they
    // copy, so a text repeated many times is stopped by its running total.
    bool chargeTree(std::size_t bytes) {
        treeBytes_ += bytes;
        return treeBytes_ <= limits_.maxBytes || refuse("Model je příliš velký");
    }
    bool cancelled() {
        return limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed) && refuse(kReadCancelled);
    }

    // ---- bounded reads
    bool readAt(std::uint64_t at, void* out, std::size_t n) {
        // The first test keeps the subtraction from wrapping. In a file of 100 bytes, 4 bytes at
        // offset 98 fail as 4 > 2; a sum of `at` and `n` could wrap for a huge offset and pass.
        if (at > b_.size() || n > b_.size() - at) return fail("údaj leží za koncem souboru");
        std::memcpy(out, b_.data() + at, n);
        return true;
    }
    // Takes the bytes in the host's order and moves `at` past them, so calls in a row read
    // consecutive values; on failure `at` stays.
    template <class T>
    bool get(std::uint64_t& at, T& out) {
        if (!readAt(at, &out, sizeof(T))) return false;
        at += sizeof(T);
        return true;
    }

    bool bootstrap() {
        // The size is tested first, so that the fixed offsets below can be read directly.
        if (b_.size() < 88 || !b_.starts_with("PXR-USDC")) return fail("chybí hlavička");
        version_ = {static_cast<std::uint8_t>(b_[8]), static_cast<std::uint8_t>(b_[9]),
                    static_cast<std::uint8_t>(b_[10])};
        // Minor versions 4 to 10 are taken; within them `count` and `arcList` follow the layout
        // changes at 7 and 8.
        if (version_[0] != 0 || version_[1] < 4 || version_[1] > 10)
            return fail("verze " + std::to_string(version_[0]) + "." + std::to_string(version_[1]) + " se nečte");
        std::uint64_t at = 16;
        return get(at, tocOffset_);
    }

    bool sections() {
        std::uint64_t at = tocOffset_, count = 0;
        if (!get(at, count)) return false;
        if (count > 64) return fail("příliš mnoho oddílů");
        // An entry takes 32 bytes: a name padded to 16, a start and a size. A name given twice
        // keeps its last entry.
        for (std::uint64_t i = 0; i < count; ++i) {
            char name[16];
            std::uint64_t start = 0, size = 0;
            if (!readAt(at, name, 16)) return false;
            at += 16;
            if (!get(at, start) || !get(at, size)) return false;
            if (start > b_.size() || size > b_.size() - start) return fail("oddíl leží za koncem souboru");
            // A name of the full 16 characters has no closing zero, hence `strnlen`.
            sections_[std::string(name, strnlen(name, 16))] = {start, size};
        }
        // `sectionStart` and `strings` look sections up with `at`, which throws for a missing key,
        // so the ones they name are required here.
        for (const char* needed : {"TOKENS", "STRINGS", "FIELDS", "FIELDSETS", "PATHS", "SPECS"})
            if (!sections_.count(needed)) return fail(std::string("chybí oddíl ") + needed);
        return true;
    }

    // Only the start is given: reads that begin here are bounded by the end of the file, not by
    // the section's own size.
    std::uint64_t sectionStart(const char* name) const { return sections_.at(name).first; }

    // LZ4-framed bytes ("fast compression") of `size` bytes starting at `at`, into at most `expected` bytes.
    // `least`: the bytes the caller needs at the minimum; more than the input can give is a bomb.
    bool unpack(std::uint64_t at, std::uint64_t size, std::size_t expected, std::vector<char>& out, std::size_t least) {
        if (at > b_.size() || size > b_.size() - at) return fail("komprimovaná data leží za koncem souboru");
        // With `least` 1000000 and 100 bytes of input, 3921 > 116 fails before anything is
        // allocated.
        if (least / 255 > size + 16) return fail("komprimovaná data by se rozbalila do nepřiměřené velikosti");
        std::string why;
        if (!decompressChunks(b_.substr(at, size), expected, out, why)) return fail(why);
        return true;
    }

    // Integer-coded, then LZ4-framed integers: a length, then the bytes.
    template <class Int>
    bool compressedInts(std::uint64_t& at, std::size_t count, std::vector<Int>& out) {
        // `at` ends past the coded bytes, so lists stored one after another are read by repeated
        // calls.
        std::uint64_t size = 0;
        if (!get(at, size)) return false;
        // Tested before sizes are computed from `count`, which keeps them from wrapping.
        if (count > kMaxValuesPerAttribute) return fail("příliš mnoho čísel");
        std::vector<char> coded;
        // The least a list can take is the common delta and its codes: 1000 32-bit integers need 4
        // + 250 = 254 bytes, and at most 4254.
        if (!unpack(at, size, encodedIntsSize<Int>(count), coded, sizeof(Int) + (count * 2 + 7) / 8)) return false;
        at += size;
        std::string why;
        if (!decodeInts<Int>({coded.data(), coded.size()}, count, out, why)) return fail(why);
        return true;
    }

    bool tokens() {
        std::uint64_t at = sectionStart("TOKENS"), count = 0, raw = 0, packed = 0;
        if (!get(at, count) || !get(at, raw) || !get(at, packed)) return false;
        // A token takes at least its closing zero, so there cannot be more tokens than bytes of
        // text.
        if (count > kMaxTokens || raw > kMaxLayerBytes || count > raw) return fail("neplatná tabulka tokenů");
        // The unpacked text, and each token as a string of its own.
        if (!chargeTables(raw + count * sizeof(std::string), "tabulka tokenů")) return false;
        std::vector<char> text;
        if (!unpack(at, packed, raw, text, raw)) return false;
        if (text.size() != raw) return fail("tabulka tokenů je zkrácená");
        tokens_.reserve(count);
        std::size_t from = 0;
        // Tokens are cut at zeros, and an empty one is valid: the bytes a, b, 0, 0, c, 0 give
        // "ab", "" and "c". A last token without its zero fails.
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto end = std::find(text.begin() + static_cast<long>(from), text.end(), '\0');
            if (end == text.end()) return fail("tabulka tokenů je zkrácená");
            const auto to = static_cast<std::size_t>(end - text.begin());
            tokens_.emplace_back(text.data() + from, to - from);
            from = to + 1;
        }
        return true;
    }

    bool strings() {
        std::uint64_t at = sectionStart("STRINGS"), count = 0;
        if (!get(at, count)) return false;
        // An index takes 4 bytes, so the section's size bounds the count before the vector is
        // allocated.
        if (count > sections_.at("STRINGS").second / 4) return fail("neplatná tabulka textů");
        if (!chargeTables(count * sizeof(std::uint32_t), "tabulka textů")) return false;
        strings_.resize(count);
        for (auto& s : strings_)
            if (!get(at, s)) return false;
        // Checked once for the whole table, so that a string index within range leads to a token
        // that exists.
        for (auto s : strings_)
            if (s >= tokens_.size()) return fail("text odkazuje na neexistující token");
        return true;
    }

    bool fields() {
        std::uint64_t at = sectionStart("FIELDS"), count = 0;
        if (!get(at, count)) return false;
        if (count > kMaxSpecs * 8) return fail("příliš mnoho polí");
        // Names coded and decoded, the representations, and the table.
        if (!chargeTables(count * (2 * sizeof(std::uint32_t) + 8 + sizeof(Field)), "tabulka polí")) return false;
        std::vector<std::uint32_t> names;
        if (!compressedInts(at, count, names)) return false;
        std::uint64_t size = 0;
        if (!get(at, size)) return false;
        std::vector<char> reps;
        // A representation is 8 bytes and the size is known exactly, so the same number is both
        // the ceiling and the least.
        if (!unpack(at, size, count * 8, reps, count * 8)) return false;
        if (reps.size() != count * 8) return fail("tabulka polí je zkrácená");
        fields_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Has to come before `tokens_` is indexed for the key below.
            if (names[i] >= tokens_.size()) return fail("pole odkazuje na neexistující token");
            fields_[i].name = names[i];
            std::memcpy(&fields_[i].rep, reps.data() + 8 * i, 8);
            fields_[i].key = fieldKeyOf(tokens_[names[i]]);
        }
        return true;
    }

    bool fieldSets() {
        std::uint64_t at = sectionStart("FIELDSETS"), count = 0;
        if (!get(at, count)) return false;
        if (count > kMaxSpecs * 8) return fail("příliš mnoho sad polí");
        if (!chargeTables(count * 2 * sizeof(std::uint32_t), "sady polí")) return false;
        // The entries are not checked against `fields_` here: the list also holds the ~0 marks
        // that end its runs, so `build` checks an entry when it uses it.
        return compressedInts(at, count, fieldSets_);
    }

    bool paths() {
        std::uint64_t at = sectionStart("PATHS"), count = 0, encoded = 0;
        if (!get(at, count) || !get(at, encoded)) return false;
        // A path index may be set only once, so a tree cannot have more entries than there are
        // paths; fewer is allowed.
        if (count > kMaxSpecs || encoded > count) return fail("příliš mnoho cest");
        // The nodes, and three coded lists with their decoding.
        if (!chargeTables(count * sizeof(PathNode) + encoded * 6 * sizeof(std::uint32_t), "tabulka cest")) return false;
        std::vector<std::uint32_t> pathIndexes;
        std::vector<std::int32_t> elements, jumps;
        if (!compressedInts(at, encoded, pathIndexes) || !compressedInts(at, encoded, elements) ||
            !compressedInts(at, encoded, jumps))
            return false;
        paths_.assign(count, PathNode{});
        if (encoded == 0) return true;
        // Each entry: its element, then a jump: −2 a leaf without sibling, −1 a child follows,
        // 0 a sibling follows, n > 0 a child follows and a sibling sits n entries ahead.
        std::vector<bool> visited(encoded, false);
        // A stack instead of recursion: a sibling waits here while the child's branch is walked.
        // With jumps -1, 2, -2, -2, entry 0 is the root; entry 1 is its child and queues entry 3
        // under the root; entry 2 is the child of 1 and ends the branch; entry 3 is then taken
        // from the stack.
        std::vector<std::pair<std::size_t, int>> pending{{0, -1}}; // entry, parent path index
        while (!pending.empty()) {
            auto [entry, parent] = pending.back();
            pending.pop_back();
            while (true) {
                // Jumps could lead two branches to one entry; with the mark an entry is read once,
                // and the walk ends after at most `encoded` steps.
                if (entry >= encoded || visited[entry]) return fail("neplatný strom cest");
                visited[entry] = true;
                const std::uint32_t index = pathIndexes[entry];
                // Refusing an index already set keeps a node to one parent. That parent was set
                // before the node, so a chain of parents cannot form a loop.
                if (index >= count || paths_[index].set) return fail("neplatný index cesty");
                PathNode& node = paths_[index];
                node.set = true;
                node.parent = parent;
                if (parent >= 0) {
                    // The sign tells the kind: -7 is a property named by token 7, and 7 an element
                    // that is not a property. Widened to 64 bits, even the smallest 32-bit value
                    // can be negated.
                    const std::int64_t token = elements[entry];
                    const std::uint64_t magnitude = static_cast<std::uint64_t>(token < 0 ? -token : token);
                    if (magnitude >= tokens_.size()) return fail("cesta odkazuje na neexistující token");
                    node.element = static_cast<std::uint32_t>(magnitude);
                    node.property = token < 0;
                    const PathNode& above = paths_[static_cast<std::size_t>(parent)];
                    node.depth = above.depth + 1;
                    node.length = above.length + 1 + tokens_[magnitude].size();
                    // Bounds the recursion in `primAt` and the chain in `pathString`.
                    if (node.depth > kMaxNesting * 2) return fail("cesta je vnořená příliš hluboko");
                }
                const std::int32_t jump = jumps[entry];
                const bool child = jump > 0 || jump == -1;
                const bool sibling = jump >= 0;
                if (child && sibling) {
                    // `entry` is below `encoded` here, so the subtraction cannot wrap, and the
                    // target is sure to lie inside the lists.
                    if (static_cast<std::uint64_t>(jump) >= encoded - entry)
                        return fail("neplatný skok ve stromu cest");
                    // The sibling shares this node's parent, so it is queued before `parent`
                    // changes below.
                    pending.emplace_back(entry + static_cast<std::size_t>(jump), parent);
                }
                // With a child, the next entry belongs under this node. With jump 0 it is a
                // sibling, so `parent` stays, and a leaf without a sibling ends the branch.
                if (child) {
                    parent = static_cast<int>(index);
                } else if (!sibling) {
                    break;
                }
                ++entry;
            }
        }
        return true;
    }

    bool specs() {
        std::uint64_t at = sectionStart("SPECS"), count = 0;
        if (!get(at, count)) return false;
        if (count > kMaxSpecs) return fail("příliš mnoho prvků");
        // Three lists, each counted both coded and decoded, and the table itself.
        if (!chargeTables(count * (sizeof(Spec) + 6 * sizeof(std::uint32_t)), "tabulka prvků")) return false;
        std::vector<std::uint32_t> pathIndexes, sets, types;
        if (!compressedInts(at, count, pathIndexes) || !compressedInts(at, count, sets) ||
            !compressedInts(at, count, types))
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Later code indexes `paths_` by a spec's path without a test, so it has to be a path
            // the tree reached.
            if (pathIndexes[i] >= paths_.size() || !paths_[pathIndexes[i]].set || sets[i] >= fieldSets_.size())
                return fail("prvek odkazuje mimo tabulky");
            specs_.push_back({pathIndexes[i], sets[i], types[i]});
        }
        return true;
    }

    // ---- values
    const std::string& token(std::uint64_t i) {
        static const std::string none;
        if (i >= tokens_.size()) {
            fail("odkaz na neexistující token");
            return none;
        }
        return tokens_[i];
    }
    // Goes in two steps: the string table gives a token's index, and the token the text.
    const std::string& string(std::uint64_t i) {
        static const std::string none;
        if (i >= strings_.size()) {
            fail("odkaz na neexistující text");
            return none;
        }
        return token(strings_[i]);
    }

    const std::string& elementOf(const PathNode& n) const { return tokens_[n.element]; }

    // The path's text, counted into the tree it goes to before it is made.
    std::string pathString(std::uint32_t index) {
        if (index >= paths_.size() || !paths_[index].set) {
            fail("odkaz na neexistující cestu");
            return {};
        }
        if (!chargeTree(sizeof(std::string) + paths_[index].length + 1)) return {};
        // Nodes point only upwards, so they are collected from the leaf and written in reverse.
        std::vector<const PathNode*> chain;
        for (const PathNode* n = &paths_[index]; n->parent >= 0; n = &paths_[static_cast<std::size_t>(n->parent)])
            chain.push_back(n);
        std::string out;
        out.reserve(paths_[index].length + 1);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const std::string& element = elementOf(**it);
            if ((*it)->property)
                out += '.';
            else if (!element.starts_with('{'))
                out += '/';
            out += element;
        }
        return out.empty() ? "/" : out;
    }

    // Array lengths take 32 bits before minor version 7 and 64 bits from it on.
    bool count(std::uint64_t& at, std::uint64_t& n) {
        if (version_[1] < 7) {
            std::uint32_t small = 0;
            if (!get(at, small)) return false;
            n = small;
            return true;
        }
        return get(at, n);
    }

    // Numbers of a scalar type from raw bytes.
    static double number(std::uint8_t type, const char* p) {
        switch (type) {
        case kBool:
        case kUChar: return static_cast<unsigned char>(*p);
        case kInt: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case kUInt: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case kInt64: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        case kUInt64: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        case kHalf: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return halfToFloat(v);
        }
        case kFloat: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            double v;
            std::memcpy(&v, p, 8);
            return v;
        }
        }
    }

    // Reads the value of `rep` into `out`; false with a reason for a fault,
    // true with `out` untouched for a kind a model does not need.
    bool value(std::uint64_t rep, Value& out) {
        // The top bits are flags, the type sits below them, and the low 48 bits are the payload,
        // either the value or its offset in the file: 0x400B000000000005 is inlined, of type 11
        // (kToken), with payload 5, thus token 5.
        const auto type = static_cast<std::uint8_t>((rep >> 48) & 0xFF);
        const bool array = (rep >> 63) & 1;
        const bool inlined = (rep >> 62) & 1;
        const bool compressed = (rep >> 61) & 1;
        const std::uint64_t payload = rep & ((std::uint64_t{1} << 48) - 1);
        const Shape shape = shapeOf(type);
        // Set before the type is looked at, so a kind passed over below gets them as well.
        out.array = array;
        out.tuple = shape.components;
        if (shape.components > 0) {
            if (array) return numberArray(type, shape, payload, compressed, out);
            if (inlined) {
                // Scalars sit in the payload itself; vectors and matrices as small integers.
                if (shape.components == 1) {
                    char raw[8] = {};
                    std::memcpy(raw, &payload, 8);
                    // A double is inlined as a float: a payload of 0x3F000000 gives 0.5.
                    if (type == kDouble) {
                        float f;
                        std::memcpy(&f, raw, 4);
                        out.numbers = {f};
                    } else {
                        // A 64-bit integer does not fit the 48-bit payload and is read as a 32-bit
                        // one. Read as 8 bytes, a kInt64 of -1 with payload 0xFFFFFFFF would
                        // become 4294967295.
                        out.numbers = {number(type == kInt64 || type == kUInt64 ? std::uint8_t{kInt} : type, raw)};
                    }
                } else {
                    // A component is one signed byte: a kVec3f with payload 0x000100 is (0, 1, 0).
                    std::int8_t small[6];
                    std::memcpy(small, &payload, 6);
                    const bool matrix = type == kMatrix2d || type == kMatrix3d || type == kMatrix4d;
                    // Only the diagonal is inlined and the rest is zero: a kMatrix4d with payload
                    // 0x01010101 is the identity.
                    if (matrix) {
                        const int side = shape.components == 16 ? 4 : shape.components == 9 ? 3 : 2;
                        out.numbers.assign(static_cast<std::size_t>(shape.components), 0.0);
                        for (std::size_t i = 0; i < static_cast<std::size_t>(side); ++i)
                            out.numbers[i * static_cast<std::size_t>(side) + i] = small[i];
                    } else {
                        for (int i = 0; i < shape.components; ++i) out.numbers.push_back(small[i]);
                    }
                }
                orderQuaternion(type, out.numbers);
                return true;
            }
            // Not inlined, the payload is the offset of the bare components, with no length before
            // them.
            std::vector<char> raw(static_cast<std::size_t>(shape.components) * shape.size);
            if (!readAt(payload, raw.data(), raw.size())) return false;
            for (int i = 0; i < shape.components; ++i)
                out.numbers.push_back(number(shape.scalar, raw.data() + i * shape.size));
            orderQuaternion(type, out.numbers);
            return true;
        }
        switch (type) {
        case kToken:
        case kString:
        case kAssetPath: {
            // A string goes through the string table; tokens and asset paths index the tokens
            // directly.
            auto text = [&](std::uint64_t i) -> const std::string& { return type == kString ? string(i) : token(i); };
            if (!array) {
                const std::string& item = text(payload);
                if (!error_.empty() || !chargeTree(textCost(item))) return false;
                out.texts = {item};
                return true;
            }
            std::uint64_t at = payload, n = 0;
            // Offset 0 is the file's header, so it can only mean an empty array, and nothing is
            // read.
            if (payload == 0) return true;
            return count(at, n) && textList(at, n, text, out.texts);
        }
        case kTokenVector: {
            // This length is read as 64 bits whatever the version, unlike an array's, which goes
            // through `count`.
            std::uint64_t at = payload, n = 0;
            return get(at, n) && textList(
                                     at, n, [&](std::uint64_t i) -> const std::string& { return token(i); }, out.texts);
        }
        // These enumerations sit in the payload's low 32 bits and become one number, which `build`
        // compares for the specifier.
        case kSpecifier:
        case kVariability:
        case kPermission: out.numbers = {static_cast<double>(payload & 0xFFFFFFFFu)}; return true;
        // Time samples, dictionaries and other kinds are no fault: the caller's value just gets no
        // numbers or texts.
        default: return true;
        }
    }

    // `n` 32-bit indices at `at`, each turned into its text by `text`.
    template <class Text>
    bool textList(std::uint64_t at, std::uint64_t n, Text&& text, std::vector<std::string>& out) {
        // `min` keeps the subtraction from wrapping when `at` lies past the end. At 4 bytes an
        // index, a count above this cannot fit in the file.
        if (n > (b_.size() - std::min<std::uint64_t>(at, b_.size())) / 4)
            return fail("seznam textů je delší než soubor");
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint32_t t = 0;
            if (!get(at, t)) return false;
            // Each item is a copy of its text: counted before it is made.
            const std::string& item = text(t);
            if (!error_.empty() || !chargeTree(textCost(item))) return false;
            out.push_back(item);
        }
        return error_.empty();
    }

    // Does nothing for other types, so callers need not test first. Stored as (0, 0, 0, 1), the
    // identity becomes (1, 0, 0, 0).
    static void orderQuaternion(std::uint8_t type, std::vector<double>& n) {
        // Stored imaginary part first; the layer's values read real part first, as text writes them.
        if ((type == kQuatd || type == kQuatf || type == kQuath) && n.size() == 4) n = {n[3], n[0], n[1], n[2]};
    }

    bool numberArray(std::uint8_t type, const Shape& shape, std::uint64_t payload, bool compressed, Value& out) {
        if (payload == 0) return true; // empty
        std::uint64_t at = payload, n = 0;
        if (!count(at, n)) return false;
        // Dividing the limit instead of multiplying `n` avoids overflow; `value` comes here only
        // for shapes with components, so the divisor is not 0.
        if (n > kMaxValuesPerAttribute / static_cast<std::uint64_t>(shape.components))
            return fail("pole je příliš dlouhé");
        const std::size_t values = n * static_cast<std::size_t>(shape.components);
        if (!compressed) {
            const std::uint64_t bytes = values * shape.size;
            // Checked before the resize, so a false length costs no memory.
            if (at > b_.size() || bytes > b_.size() - at) return fail("pole je delší než soubor");
            out.numbers.resize(values);
            const char* p = b_.data() + at;
            for (std::size_t i = 0; i < values; ++i) out.numbers[i] = number(shape.scalar, p + i * shape.size);
            if (shape.components == 4 && (type == kQuatf || type == kQuatd || type == kQuath))
                for (std::size_t i = 0; i < values; i += 4) {
                    // Each group of four numbers is one quaternion and is put in order on its own.
                    std::vector<double> q(out.numbers.begin() + static_cast<long>(i),
                                          out.numbers.begin() + static_cast<long>(i + 4));
                    orderQuaternion(type, q);
                    std::copy(q.begin(), q.end(), out.numbers.begin() + static_cast<long>(i));
                }
            return true;
        }
        if (shape.components != 1) return fail("komprimované pole vektorů");
        if (type == kInt || type == kUInt) {
            std::vector<std::int32_t> ints;
            if (!compressedInts(at, n, ints)) return false;
            out.numbers.assign(ints.begin(), ints.end());
            // The list is decoded as signed, so values from 2^31 up come out negative and get 2^32
            // added: -1 becomes 4294967295.
            if (type == kUInt)
                for (auto& v : out.numbers)
                    if (v < 0) v += 4294967296.0;
            return true;
        }
        if (type == kInt64 || type == kUInt64) {
            std::vector<std::int64_t> ints;
            if (!compressedInts(at, n, ints)) return false;
            for (auto v : ints) out.numbers.push_back(static_cast<double>(v));
            return true;
        }
        if (type == kFloat || type == kDouble || type == kHalf) {
            // The code tells how the numbers are packed: 'i' as integers, which suits whole
            // numbers, and 't' as indexes into a table of values.
            char code = 0;
            if (!get(at, code)) return false;
            if (code == 'i') {
                std::vector<std::int32_t> ints;
                if (!compressedInts(at, n, ints)) return false;
                out.numbers.assign(ints.begin(), ints.end());
                return true;
            }
            if (code == 't') {
                std::uint32_t tableSize = 0;
                if (!get(at, tableSize)) return false;
                // A table larger than the array it serves is refused, which also bounds its
                // allocation.
                if (tableSize > n || static_cast<std::uint64_t>(tableSize) * shape.size > b_.size())
                    return fail("neplatná tabulka hodnot");
                std::vector<double> table(tableSize);
                for (auto& t : table) {
                    // Large enough, as the three types that come here take 2, 4 or 8 bytes.
                    char raw[8];
                    if (!readAt(at, raw, shape.size)) return false;
                    at += shape.size;
                    t = number(type, raw);
                }
                std::vector<std::uint32_t> indexes;
                if (!compressedInts(at, n, indexes)) return false;
                out.numbers.resize(n);
                // With a table of 0.5 and 2, the indexes 0, 1, 1 give 0.5, 2, 2.
                for (std::size_t i = 0; i < n; ++i) {
                    if (indexes[i] >= table.size()) return fail("index mimo tabulku hodnot");
                    out.numbers[i] = table[indexes[i]];
                }
                return true;
            }
            return fail("neznámá komprese čísel");
        }
        return fail("komprimované pole neznámého typu");
    }

    // A list operation's items (explicit, added, prepended and appended), each read by `item`.
    template <class Item>
    bool listOp(std::uint64_t at, Item&& item) {
        // `item` gets the position by reference and has to move it past what it reads, since the
        // next item starts there; by returning false it stops the whole read.
        std::uint8_t header = 0;
        if (!get(at, header)) return false;
        // Explicit 2, added 4, deleted 8, ordered 16, prepended 32, appended 64.
        for (std::uint8_t bit : {2, 4, 8, 16, 32, 64}) {
            if (!(header & bit)) continue;
            std::uint64_t n = 0;
            if (!get(at, n)) return false;
            // A rough bound on the loop; the reads in `item` are still checked against the end of
            // the file.
            if (n > b_.size()) return fail("seznam je delší než soubor");
            for (std::uint64_t i = 0; i < n; ++i)
                if (!item(at, bit != 8)) return false;
        }
        return true;
    }

    bool pathList(std::uint64_t payload, std::vector<std::string>& out) {
        return listOp(payload, [&](std::uint64_t& at, bool keep) {
            std::uint32_t p = 0;
            // The index is read even for an item that is not kept, so that the position moves on.
            if (!get(at, p)) return false;
            if (keep) out.push_back(pathString(p));
            return error_.empty();
        });
    }

    // An item starts with an asset and a prim path; `references` selects the layout of what
    // follows, which is longer for a reference than for a payload.
    bool arcList(std::uint64_t payload, bool references, std::vector<Arc>& out) {
        return listOp(payload, [&](std::uint64_t& at, bool keep) {
            std::uint32_t asset = 0, path = 0;
            double offset[2];
            if (!get(at, asset) || !get(at, path)) return false;
            // References carry 16 more bytes here, payloads only from minor version 8; without the
            // version test the items after the first would be read from shifted positions.
            if ((references || version_[1] >= 8) && !readAt(at, offset, 16)) return false;
            if (references || version_[1] >= 8) at += 16;
            if (references) {
                std::uint64_t custom = 0;
                if (!get(at, custom)) return false;
                // A nonzero count means more data follows, whose length is not worked out here, so
                // the next item could not be found.
                if (custom != 0) return fail("vlastní data odkazu se nečtou");
            }
            const std::string& assetPath = string(asset);
            if (!error_.empty() || !chargeTree(sizeof(Arc) + textCost(assetPath))) return false;
            Arc arc{assetPath, path == 0 && paths_.empty() ? std::string() : pathString(path)};
            // The root is held as an empty `primPath`.
            if (arc.primPath == "/") arc.primPath.clear();
            if (keep) out.push_back(std::move(arc));
            return error_.empty();
        });
    }

    // ---- the layer
    PrimSpec* primAt(std::uint32_t index, Layer& layer, int depth = 0) {
        if (auto it = prims_.find(index); it != prims_.end()) return it->second;
        const PathNode& n = paths_[index];
        // A property has no prim of its own, so a path that runs through one is refused.
        if (n.property || depth > kMaxNesting * 2) {
            fail("cesta prvku je neplatná");
            return nullptr;
        }
        PrimSpec* made = nullptr;
        if (n.parent < 0) {
            made = &layer.root;
        } else {
            PrimSpec* parent = primAt(static_cast<std::uint32_t>(n.parent), layer, depth + 1);
            if (!parent) return nullptr;
            const std::string& element = elementOf(n);
            if (element.starts_with('{')) {
                // "{set=variant}" names a variant of the parent prim.
                const std::size_t eq = element.find('=');
                if (eq == std::string::npos || !element.ends_with('}')) {
                    fail("neplatná varianta v cestě");
                    return nullptr;
                }
                // For "{look=red}" `eq` is 5: 4 characters from 1 give "look", and 10 - 5 - 2 = 3
                // characters from 6 give "red".
                const std::string set = element.substr(1, eq - 1),
                                  sel = element.substr(eq + 1, element.size() - eq - 2);
                auto& variants = parent->variantSets[set];
                // Counted only when new: after the cache is cleared the same variant is looked up
                // again and must not be charged twice.
                if (!variants.count(sel) && !countPrim(sel)) return nullptr;
                made = &variants[sel];
                made->name = sel;
                made->specifier = Specifier::over;
            } else {
                made = parent->child(element);
                if (!made) {
                    if (!countPrim(element)) return nullptr;
                    // Children move when their list grows: the pointers kept to them are taken again.
                    if (parent->children.full()) prims_.clear();
                    PrimSpec child;
                    child.name = element;
                    // An ancestor that has no spec of its own stays an over; otherwise the second
                    // pass of `build` can set another specifier.
                    child.specifier = Specifier::over;
                    made = &parent->children.add(std::move(child));
                }
            }
        }
        // Stored after the possible clear above, so that the new pointer stays in the cache.
        prims_[index] = made;
        return made;
    }

    // Called before a prim is made, so that the caps on number and memory stop the growth ahead of
    // the allocation.
    bool countPrim(const std::string& name) {
        if (++primCount_ > limits_.maxPrims) return refuse("Model má příliš mnoho prvků");
        return chargeTree(sizeof(PrimSpec) + textCost(name) + kIndexEntryCost);
    }

    // A text value of a field, copied into the tree: counted there.
    bool textField(std::optional<std::uint64_t> rep, std::string& into) {
        Value v;
        if (!rep || !value(*rep, v) || v.texts.size() != 1) return false;
        into = std::move(v.texts[0]);
        return true;
    }
    // Works as `textField` does: a value with more or fewer numbers than one leaves `into` as it
    // was.
    bool numberField(std::optional<std::uint64_t> rep, double& into) {
        Value v;
        if (!rep || !value(*rep, v) || v.numbers.size() != 1) return false;
        into = v.numbers[0];
        return true;
    }

    // Goes over the specs twice: the first pass makes the prims, the second fills in their fields,
    // properties and child order. Specs other than prims, variants, the pseudo-root, attributes
    // and relationships are passed over.
    bool build(Layer& layer) {
        // Prims first, so that properties find them where they stay.
        for (const auto& spec : specs_) {
            if (cancelled()) return false;
            const bool prim = spec.type == kSpecPrim || spec.type == kSpecPseudoRoot || spec.type == kSpecVariant;
            if (prim && !primAt(spec.path, layer)) return false;
        }
        for (const auto& spec : specs_) {
            if (cancelled()) return false;
            const bool prim = spec.type == kSpecPrim || spec.type == kSpecVariant;
            const bool property = spec.type == kSpecAttribute || spec.type == kSpecRelationship;
            if (!prim && !property && spec.type != kSpecPseudoRoot) continue;
            const PathNode& node = paths_[spec.path];
            // The fields a model reads, by name; the last of a name counts.
            std::array<std::optional<std::uint64_t>, kFieldKeys> f{};
            std::size_t length = 0;
            // A spec's fields are the run from `fieldSet` to the next ~0: in the list 0, 3, ~0, 5,
            // ~0, a spec starting at 3 has just field 5. The end of the list ends a run too.
            for (std::size_t i = spec.fieldSet; i < fieldSets_.size() && fieldSets_[i] != ~0u; ++i) {
                if (fieldSets_[i] >= fields_.size()) return fail("sada polí odkazuje na neexistující pole");
                // Many specs may point at the same run, so without this limit the work could grow
                // to the number of specs times the length of the whole list.
                if (++length > kMaxFieldsPerSpec) return fail("sada polí je příliš dlouhá");
                const Field& field = fields_[fieldSets_[i]];
                // kUnread is one past the end of `f`, so it must not be used as an index.
                if (field.key != kUnread) f[field.key] = field.rep;
            }
            // The pseudo-root's fields describe the layer as a whole; an absent one leaves the
            // layer's own default in place.
            if (spec.type == kSpecPseudoRoot) {
                double metersPerUnit = 0;
                if (numberField(f[kFieldMetersPerUnit], metersPerUnit)) layer.metersPerUnit = metersPerUnit;
                textField(f[kFieldUpAxis], layer.upAxis);
                textField(f[kFieldDefaultPrim], layer.defaultPrim);
            } else if (prim) {
                // Taken again by path, since a pointer from the first pass may have gone stale as
                // lists grew.
                PrimSpec* p = primAt(spec.path, layer);
                if (!p) return false;
                double specifier = 0;
                // The codes are 0 for def, 1 for over and 2 for class; any other number is taken
                // as over.
                if (numberField(f[kFieldSpecifier], specifier))
                    p->specifier = specifier == 0   ? Specifier::def
                                   : specifier == 2 ? Specifier::klass
                                                    : Specifier::over;
                std::string typeName;
                if (textField(f[kFieldTypeName], typeName)) p->typeName = std::move(typeName);
                // The mask drops the flags and the type, leaving the offset of the list.
                if (f[kFieldReferences] && !arcList(*f[kFieldReferences] & kPayloadMask, true, p->references))
                    return false;
                if (f[kFieldPayload]) {
                    // The type is tested before the offset is followed, so a payload field of
                    // another kind adds no arcs.
                    const auto type = static_cast<std::uint8_t>((*f[kFieldPayload] >> 48) & 0xFF);
                    if (type == kPayloadListOp && !arcList(*f[kFieldPayload] & kPayloadMask, false, p->payloads))
                        return false;
                }
                if (f[kFieldVariantSelection]) {
                    // A 64-bit count, then pairs of string indexes: the set and the variant chosen
                    // in it. A set named twice keeps its last choice.
                    std::uint64_t at = *f[kFieldVariantSelection] & kPayloadMask, n = 0;
                    if (!get(at, n)) return false;
                    if (n > b_.size()) return fail("výběr variant je delší než soubor");
                    for (std::uint64_t i = 0; i < n; ++i) {
                        std::uint32_t k = 0, sel = 0;
                        if (!get(at, k) || !get(at, sel)) return false;
                        const std::string &set = string(k), &chosen = string(sel);
                        if (!error_.empty() || !chargeTree(kIndexEntryCost + textCost(set) + textCost(chosen)))
                            return false;
                        p->variantSelection[set] = chosen;
                    }
                }
                Value children;
                if (f[kFieldPrimChildren] && value(*f[kFieldPrimChildren], children)) {
                    // Sorting has to wait for this pass: in the first one, later specs could still
                    // add children after the ones already in order.
                    order(*p, children.texts);
                    prims_.clear(); // the pointers kept to the children are taken again
                }
            } else {
                if (node.parent < 0) return fail("vlastnost bez prvku");
                // An owner that has no spec of its own is made here, as an over.
                PrimSpec* owner = primAt(static_cast<std::uint32_t>(node.parent), layer);
                if (!owner) return false;
                const std::string& name = elementOf(node);
                if (!chargeTree(sizeof(Property) + textCost(name) + kIndexEntryCost)) return false;
                // A name given twice adds a second property, which lookups do not see.
                Property& p = owner->properties.add(Property{});
                p.name = name;
                p.relationship = spec.type == kSpecRelationship;
                if (f[kFieldDefault]) {
                    Value v;
                    // A fault in the default ends the build at once; a kind that `value` passes
                    // over returns true and goes on to the test below.
                    if (!value(*f[kFieldDefault], v)) return false;
                    std::string type;
                    if (textField(f[kFieldTypeName], type)) v.type = std::move(type);
                    // An empty array still counts as a value, while a result without numbers,
                    // texts or the array mark leaves the property without one.
                    if (!v.numbers.empty() || !v.texts.empty() || v.array) p.value = std::move(v);
                }
                textField(f[kFieldInterpolation], p.interpolation);
                double elementSize = 0;
                // The range is tested before the cast, which is undefined for numbers an int
                // cannot hold; NaN fails the test as well.
                if (numberField(f[kFieldElementSize], elementSize) && elementSize >= 1 && elementSize <= 64)
                    p.elementSize = static_cast<int>(elementSize);
                // Relationship targets and attribute connections share one list; `relationship`
                // tells them apart.
                for (const auto key : {kFieldTargetPaths, kFieldConnectionPaths})
                    if (f[key] && !pathList(*f[key] & kPayloadMask, p.targets)) return false;
            }
            // Catches the faults that `textField`, `numberField` and the children's list only
            // recorded, so no further spec is built on them.
            if (!error_.empty()) return false;
        }
        return error_.empty();
    }

    // Children in the order `names` gives them; the others after them, as they came.
    static void order(PrimSpec& prim, const std::vector<std::string>& names) {
        // The keys are views into `names`, which outlives the map. `emplace` keeps the first
        // position of a repeated name.
        std::unordered_map<std::string_view, std::size_t> position;
        for (std::size_t i = 0; i < names.size(); ++i) position.emplace(names[i], i);
        // Children not named share the rank `names.size()`, behind the listed ones, and the stable
        // sort keeps their order: names C, A with children A, B, C give C, A, B.
        auto rank = [&](const PrimSpec& p) {
            auto it = position.find(p.name);
            return it == position.end() ? names.size() : it->second;
        };
        prim.children.stableSort([&](const PrimSpec& a, const PrimSpec& b) { return rank(a) < rank(b); });
    }

    std::string_view b_;
    std::array<std::uint8_t, 3> version_{};
    std::uint64_t tocOffset_ = 0;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> sections_;
    std::vector<std::string> tokens_;
    // Indexes into `tokens_`, checked when the table is read.
    std::vector<std::uint32_t> strings_;
    std::vector<Field> fields_;
    // Runs of indexes into `fields_`, separated by ~0.
    std::vector<std::uint32_t> fieldSets_;
    std::vector<PathNode> paths_;
    std::vector<Spec> specs_;
    // A cache from path index to prim, emptied where children may move and filled again by
    // `primAt`.
    std::map<std::uint32_t, PrimSpec*> prims_;
    LayerLimits limits_;
    std::size_t tableBytes_ = 0;
    std::size_t treeBytes_ = 0;
    std::size_t primCount_ = 0;
    // The first failure of either kind; empty means none so far. It also carries faults out of
    // helpers that return a text, not a bool.
    std::string error_;
    std::string refusal_; // the reason, where the crate is sound but too large
};

} // namespace

// The size is checked before anything is read, and `bytes` has to stay valid during the call, as
// the reader works on the view.
UsdResult<Layer> readUsdc(std::string_view bytes, const LayerLimits& limits) {
    if (bytes.size() > kMaxLayerBytes) return unexpected(crateError("soubor je příliš velký"));
    return CrateReader(bytes, limits).read();
}

} // namespace tarn::usd
