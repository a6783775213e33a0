// USDA, the text form of a layer: what previs models hold (prims, typed
// attributes, relationships, connections, references and payloads, variant
// sets, layer metadata); other metadata is read and left aside. Nesting and
// value sizes are bounded, prims and the spec tree's memory counted as they
// are read; a fault gives the line where it was found.
#include <cctype>
#include <charconv>
#include <cmath>

#include "usd/usd_layer.h"

namespace tarn::usd {

namespace {

// What a value reads to before its declared type shapes it.
struct UsdaFlat {
    // Numbers lie flat in file order, with tuple and matrix brackets dropped: [(0, 0), (1, 0), (1,
    // 1)] becomes 0, 0, 1, 0, 1, 1 with `tuple` 2.
    std::vector<double> numbers;
    // Quoted strings, asset paths, prim paths and bare words share this list, so the kind of text
    // is no longer visible here; the caller knows it from the key or the declared type.
    std::vector<std::string> texts;
    // How many numbers the first element gave. It stays 0 for texts and for an empty list, which
    // is why attribute() raises it to at least 1.
    int tuple = 0;
    bool list = false;
    // Set by the word None, which lets attribute() tell "no value" from an empty list.
    bool none = false;
};

// Recursive descent over one cursor, `at_`, with a single character of lookahead. The reading
// methods return false once a fault is recorded in `error_`, and callers pass that false straight
// up to parse(). An instance reads one text once: the cursor, counters and error are not reset.
class UsdaParser {
public:
    // The text is held as a view, so it must outlive the parser.
    UsdaParser(std::string_view text, const LayerLimits& limits) : s_(text), limits_(limits) {}

    UsdResult<Layer> parse() {
        Layer layer;
        if (!s_.starts_with("#usda")) return fail("chybí hlavička #usda");
        // The rest of the header line, version included, is stepped over unread. A text that ends
        // on that line gives an empty layer, since primBody() accepts the end of the text at the
        // top.
        at_ = s_.find('\n');
        if (at_ == std::string_view::npos) at_ = s_.size();
        skip();
        if (peek() == '(') {
            ++at_;
            if (!layerMetadata(layer)) return failed();
        }
        // Top-level prims become children of `layer.root`, which goes through the same body reader
        // as other prims but ends with the text instead of a '}'.
        if (!primBody(layer.root, 0, true)) return failed();
        return layer;
    }

private:
    // ---- errors
    UsdResult<Layer> fail(const std::string& what) {
        error(what);
        return failed();
    }
    // Relies on the method that returned false having gone through error(); otherwise the message
    // would be empty.
    UsdResult<Layer> failed() { return unexpected(UsdError{error_}); }
    bool error(const std::string& what) {
        // The first fault wins. An outer method can therefore add its own general message on the
        // way out without hiding the precise one from deeper down.
        if (error_.empty()) {
            std::size_t line = 1;
            // Lines are counted here, at the first fault, rather than tracked while reading. The
            // min matters because skipBalanced() can leave `at_` one past the end of the text.
            for (std::size_t i = 0; i < std::min(at_, s_.size()); ++i) line += s_[i] == '\n';
            error_ = "Vrstva USDA, řádek " + std::to_string(line) + ": " + what;
        }
        // The constant false allows both `return error(...)` and `condition || error(...)`.
        return false;
    }

    // Counts what the spec tree takes as it grows; false once a cap is passed.
    bool charge(std::size_t bytes) {
        // A running total that is not given back when a value is later replaced, so a text that
        // keeps overwriting the same entry still uses up the budget.
        bytes_ += bytes;
        return bytes_ <= limits_.maxBytes || error("model je příliš velký");
    }
    bool cancelled() {
        return limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed) && error(kReadCancelled);
    }
    // Runs before the arcs are copied into the prim, so a list that passes the cap is not added to
    // the tree.
    bool chargeArcs(const std::vector<Arc>& arcs) {
        for (const auto& a : arcs)
            if (!charge(sizeof(Arc) + textCost(a.asset) + textCost(a.primPath))) return false;
        return true;
    }
    bool chargeTexts(const std::vector<std::string>& texts) {
        for (const auto& t : texts)
            if (!charge(textCost(t))) return false;
        return true;
    }

    // ---- characters
    void skip() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            // Stops on the newline rather than after it; the next turn takes it as white space.
            if (c == '#') {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else {
                break;
            }
        }
    }
    // Looking also moves: `at_` ends up past white space and comments, so right after a peek
    // `s_[at_]` is the character returned. '\0' stands for the end of the text.
    char peek() {
        skip();
        return at_ < s_.size() ? s_[at_] : '\0';
    }
    // Consumes the character on a match; otherwise just the white space and comments before it are
    // gone.
    bool accept(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool expect(char c) { return accept(c) || error(std::string("očekáván znak '") + c + "'"); }
    static bool identChar(char c) {
        // ':' and '.' count as part of a word, so `inputs:diffuseColor.connect` arrives whole and
        // attribute() cuts the suffix off itself.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '!';
    }
    // Takes a directly following "[]" into the word, so `float3[]` is one type name. Returns an
    // empty view when no word starts here, without recording an error; callers must test for that.
    // The view points into the text, so it stays valid as the cursor moves on.
    std::string_view identifier() {
        skip();
        const std::size_t start = at_;
        while (at_ < s_.size() &&
               (identChar(s_[at_]) || (s_[at_] == '[' && at_ + 1 < s_.size() && s_[at_ + 1] == ']'))) {
            at_ += s_[at_] == '[' ? 2 : 1;
        }
        return s_.substr(start, at_ - start);
    }
    bool quoted(std::string& out) {
        skip();
        if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return error("očekáván text v uvozovkách");
        const char q = s_[at_];
        // An empty string "" followed by anything but a third quote does not match here; it opens
        // as a single-quoted text and closes at once.
        const bool triple = s_.substr(at_, 3) == std::string(3, q);
        at_ += triple ? 3 : 1;
        out.clear();
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (triple ? s_.substr(at_, 3) == std::string(3, q) : c == q) {
                at_ += triple ? 3 : 1;
                return true;
            }
            // Just the triple-quoted form may span lines. Stopping here reports a forgotten quote
            // near its own line instead of swallowing the text up to some later quote.
            if (c == '\n' && !triple) break;
            if (c == '\\' && at_ + 1 < s_.size()) {
                const char e = s_[++at_];
                // \n and \t are translated; another escaped character stands for itself, so \"
                // gives a quote that does not end the text.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += c;
            }
            ++at_;
        }
        return error("neukončený text");
    }
    // Expects the cursor on '@', which callers check with peek(). The @@@ form lets the path
    // itself contain a single '@'. Backslashes are kept as they are, unlike in quoted().
    bool asset(std::string& out) {
        skip();
        const bool triple = s_.substr(at_, 3) == "@@@";
        at_ += triple ? 3 : 1;
        const std::size_t end = s_.find(triple ? "@@@" : "@", at_);
        if (end == std::string_view::npos) return error("neukončená cesta k souboru");
        out.assign(s_.substr(at_, end - at_));
        at_ = end + (triple ? 3 : 1);
        return true;
    }
    bool primPath(std::string& out) {
        skip();
        const std::size_t end = s_.find('>', at_);
        // A path may not cross a line; without this test an unclosed '<' would run on to the '>'
        // of some later path.
        if (end == std::string_view::npos || s_.substr(at_, end - at_).find('\n') != std::string_view::npos)
            return error("neukončená cesta k prvku");
        // Stored without its angle brackets; callers have already seen the '<' that is skipped
        // here.
        out.assign(s_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
        return true;
    }
    bool number(double& out) {
        skip();
        std::size_t start = at_;
        if (at_ < s_.size() && (s_[at_] == '-' || s_[at_] == '+')) ++at_;
        const std::string_view word = identifier();
        // The sign has been stepped over by now, so -inf is caught too. The cursor already stands
        // behind the word, so nothing needs rewinding.
        if (word == "inf" || word == "nan") {
            out = 0; // a model's numbers must be finite
            return true;
        }
        // Back to the sign: the word was read just to test for inf and nan, and from_chars needs
        // the whole number.
        at_ = start;
        // from_chars accepts a leading '-' but not a '+'.
        if (at_ < s_.size() && s_[at_] == '+') ++start, ++at_;
        const auto r = std::from_chars(s_.data() + at_, s_.data() + s_.size(), out);
        if (r.ec != std::errc()) {
            // A number such as 1e400 is well formed but does not fit a double. It reads as 0 and
            // the cursor moves behind it, so reading goes on.
            if (r.ec == std::errc::result_out_of_range) {
                out = 0;
                at_ = static_cast<std::size_t>(r.ptr - s_.data());
                return true;
            }
            return error("očekáváno číslo");
        }
        at_ = static_cast<std::size_t>(r.ptr - s_.data());
        // Catches spellings that from_chars takes but the word test above does not, such as
        // "infinity".
        if (!std::isfinite(out)) out = 0;
        return true;
    }

    // ---- values
    bool value(UsdaFlat& v, int depth) {
        if (depth > kMaxNesting) return error("hodnota je vnořená příliš hluboko");
        const char c = peek();
        if (c == '[') {
            ++at_;
            v.list = true;
            bool first = true;
            while (!accept(']')) {
                const std::size_t before = v.numbers.size();
                if (!element(v, depth + 1)) return false;
                // The first element sets the tuple size by how much `numbers` grew: (0, 0, 1)
                // gives 3. Later elements are not compared with it here; attribute() checks the
                // total instead.
                if (first) v.tuple = static_cast<int>(v.numbers.size() - before);
                first = false;
                // A comma before the ']' is allowed, as the next turn of the loop then closes the
                // list.
                if (!accept(',') && peek() != ']') return error("očekávána čárka nebo ']'");
            }
            return true;
        }
        const std::size_t before = v.numbers.size();
        if (!element(v, depth + 1)) return false;
        // A lone (1, 2, 3) gives 3, a plain number 1, and a matrix ((1, 0), (0, 1)) gives 4, since
        // inner tuples are flattened.
        v.tuple = static_cast<int>(v.numbers.size() - before);
        return true;
    }
    // Appends one element to `v`, calling itself for nested tuples. `depth` grows with each
    // bracket, which bounds the recursion on the stack.
    bool element(UsdaFlat& v, int depth) {
        if (depth > kMaxNesting) return error("hodnota je vnořená příliš hluboko");
        if (v.numbers.size() > kMaxValuesPerAttribute || v.texts.size() > kMaxValuesPerAttribute)
            return error("hodnota je příliš velká");
        const char c = peek();
        if (c == '(') {
            ++at_;
            while (!accept(')')) {
                if (!element(v, depth + 1)) return false;
                if (!accept(',') && peek() != ')') return error("očekávána čárka nebo ')'");
            }
            return true;
        }
        // A dictionary adds nothing to `v`; it is passed over so that the cursor lands behind it.
        if (c == '{') return skipBalanced();
        // The new entry is filled in place. A failed read leaves it half written, which does no
        // harm as the failure ends the whole parse.
        if (c == '"' || c == '\'') return quoted(v.texts.emplace_back());
        if (c == '@') return asset(v.texts.emplace_back());
        if (c == '<') return primPath(v.texts.emplace_back());
        if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c)))
            return number(v.numbers.emplace_back());
        // Booleans become 1 and 0 so that bool arrays share the numeric path; an unknown bare word
        // is kept as text.
        const std::string_view word = identifier();
        if (word.empty()) return error("neočekávaný znak");
        if (word == "None")
            v.none = true;
        else if (word == "true")
            v.numbers.push_back(1);
        else if (word == "false")
            v.numbers.push_back(0);
        else if (word == "inf" || word == "nan")
            v.numbers.push_back(0);
        else
            v.texts.emplace_back(word);
        return true;
    }
    // Skips a bracketed value ({...}, [...], (...)) with everything inside it.
    bool skipBalanced() {
        int depth = 0;
        while (at_ < s_.size()) {
            const char c = peek();
            // Strings and asset paths are read as units, so a bracket inside them does not change
            // the depth.
            if (c == '"' || c == '\'') {
                std::string ignored;
                if (!quoted(ignored)) return false;
                continue;
            }
            if (c == '@') {
                std::string ignored;
                if (!asset(ignored)) return false;
                continue;
            }
            ++at_;
            if (c == '{' || c == '[' || c == '(') {
                if (++depth > kMaxNesting) return error("hodnota je vnořená příliš hluboko");
            } else if (c == '}' || c == ']' || c == ')') {
                // Bracket kinds are not told apart, just counted; the one that brings the count
                // back to 0 ends the value.
                if (--depth == 0) return true;
            }
        }
        return error("neukončená hodnota");
    }

    // ---- arcs: @asset@</path>, </path>, lists of them, or None
    bool arcs(std::vector<Arc>& out) {
        const bool list = accept('[');
        while (true) {
            if (list && accept(']')) return true;
            Arc arc;
            const char c = peek();
            if (c == '@') {
                if (!asset(arc.asset)) return false;
                if (peek() == '<' && !primPath(arc.primPath)) return false;
            } else if (c == '<') {
                if (!primPath(arc.primPath)) return false;
            } else if (identifier() == "None") {
                return true;
            } else {
                return error("očekáván odkaz");
            }
            if (peek() == '(' && !skipBalanced()) return false; // layer offsets
            out.push_back(std::move(arc));
            if (!list) return true;
            if (!accept(',') && peek() != ']') return error("očekávána čárka nebo ']'");
        }
    }

    // A metadata block up to its ')': doc strings are skipped, `entry(key, removing)` reads each value.
    template <class Entry>
    bool metadata(const char* of, Entry&& entry) {
        // The opening '(' has been consumed by the caller. `entry` is called right after the '='
        // and must consume exactly the value, otherwise the next key is read from its middle.
        while (!accept(')')) {
            // accept() has skipped trailing white space already, so this test is exact and stops
            // the loop from spinning at the end of the text.
            if (at_ >= s_.size()) return error(std::string("neukončená metadata ") + of);
            if (peek() == '"' || peek() == '\'') {
                std::string doc;
                if (!quoted(doc)) return false;
                continue;
            }
            std::string_view key = identifier();
            bool removing = false;
            // The list-edit word comes before the key, so the key has to be read again. `delete`
            // alone is passed on as `removing`.
            if (key == "prepend" || key == "append" || key == "add" || key == "delete" || key == "reorder") {
                removing = key == "delete";
                key = identifier();
            }
            if (key.empty() || !expect('=')) return error(std::string("neplatná metadata ") + of);
            if (!entry(key, removing)) return false;
            accept(';');
        }
        return true;
    }

    bool layerMetadata(Layer& layer) {
        return metadata("vrstvy", [&](std::string_view key, bool) {
            UsdaFlat v;
            // The value is read for every key, known or not, because that is what moves the cursor
            // to the next entry. A known key with a value of the wrong shape leaves the layer's
            // default.
            if (!value(v, 0)) return false;
            if (key == "metersPerUnit" && v.numbers.size() == 1) layer.metersPerUnit = v.numbers[0];
            if (key == "upAxis" && v.texts.size() == 1) layer.upAxis = v.texts[0];
            if (key == "defaultPrim" && v.texts.size() == 1) layer.defaultPrim = v.texts[0];
            return true;
        });
    }

    bool primMetadata(PrimSpec& prim) {
        return metadata("prvku", [&](std::string_view key, bool removing) {
            if (key == "references" || key == "payload" || key == "payloads") {
                std::vector<Arc> found;
                if (!arcs(found)) return false;
                // Arcs to be deleted are still parsed, to get past them, but not stored.
                if (!removing) {
                    if (!chargeArcs(found)) return false;
                    auto& into = key == "references" ? prim.references : prim.payloads;
                    // Several entries add up in file order: `prepend references = @a.usda@`
                    // followed by `append references = @b.usda@` gives a, then b. `payload` and
                    // `payloads` share one list.
                    into.insert(into.end(), found.begin(), found.end());
                }
                return true;
            }
            if (key == "variants") {
                if (!expect('{')) return false;
                while (!accept('}')) {
                    if (at_ >= s_.size()) return error("neukončený výběr variant");
                    identifier(); // "string"
                    // In `string size = "big"` this is `size`, and "big" is the selection. A name
                    // given twice keeps the later selection.
                    const std::string name(identifier());
                    std::string selection;
                    if (name.empty() || !expect('=') || !quoted(selection)) return error("neplatný výběr variant");
                    if (!charge(kIndexEntryCost + textCost(name) + textCost(selection))) return false;
                    prim.variantSelection[name] = selection;
                    accept(';');
                }
                return true;
            }
            // Other keys, such as kind or customData, go through value() just to move the cursor
            // past them.
            UsdaFlat ignored;
            return value(ignored, 0);
        });
    }

    bool propertyMetadata(Property& p) {
        return metadata("vlastnosti", [&](std::string_view key, bool) {
            UsdaFlat v;
            if (!value(v, 0)) return false;
            if (key == "interpolation" && v.texts.size() == 1) p.interpolation = v.texts[0];
            // A size outside 1 to 64 is ignored without an error, and the property keeps what it
            // had. The range test also makes the cast to int well defined.
            if (key == "elementSize" && v.numbers.size() == 1 && v.numbers[0] >= 1 && v.numbers[0] <= 64)
                p.elementSize = static_cast<int>(v.numbers[0]);
            return true;
        });
    }

    // The prim's property of that name, made when it has none; null once a cap is passed.
    Property* propertyOf(PrimSpec& prim, std::string_view name) {
        // Statements about one name meet in one Property: `inputs:diffuseColor = (1, 1, 1)` and
        // `inputs:diffuseColor.connect = </M/Tex>` fill the value and the targets of the same
        // entry.
        if (auto* p = prim.property(name)) return p;
        Property made;
        made.name = name;
        // Charged before it is added; the callers treat null as a failure already recorded.
        if (!charge(sizeof(Property) + textCost(made.name) + kIndexEntryCost)) return nullptr;
        return &prim.properties.add(std::move(made));
    }

    // A new prim counted against the caps.
    bool countPrim(const PrimSpec& prim) {
        // Variants go through here as well as prims, so a text cannot get round the prim cap by
        // placing its content in variant sets.
        if (++prims_ > limits_.maxPrims) return error("model má příliš mnoho prvků");
        return charge(sizeof(PrimSpec) + textCost(prim.name) + textCost(prim.typeName) + kIndexEntryCost);
    }

    bool primStatement(PrimSpec& parent, Specifier specifier, int depth) {
        if (depth > kMaxNesting) return error("prvky jsou vnořené příliš hluboko");
        PrimSpec prim;
        prim.specifier = specifier;
        // The type is optional: `def Mesh "Seat"` has one, `over "Seat"` does not.
        if (peek() != '"' && peek() != '\'') prim.typeName = identifier();
        if (!quoted(prim.name) || prim.name.empty()) return error("prvek bez jména");
        // Checked against siblings read so far; the same name under another parent is fine.
        if (parent.child(prim.name)) return error("prvek " + prim.name + " je definovaný dvakrát");
        // Counted before the body is read, so the caps stop a deeply nested or endless tree while
        // it is still being read.
        if (!countPrim(prim)) return false;
        if (accept('(') && !primMetadata(prim)) return false;
        if (!expect('{') || !primBody(prim, depth + 1, false)) return false;
        // Added once its body is complete, so a prim with a fault inside does not reach the
        // parent, and siblings keep their file order.
        parent.children.add(std::move(prim));
        return true;
    }

    bool variantSet(PrimSpec& prim, int depth) {
        std::string setName;
        if (!quoted(setName) || !expect('=') || !expect('{')) return false;
        // The reference holds through the loop because the bodies below write into `variant`, not
        // into `prim`. A set opened a second time extends the same map.
        auto& set = prim.variantSets[setName];
        while (!accept('}')) {
            if (at_ >= s_.size()) return error("neukončená sada variant");
            PrimSpec variant;
            if (!quoted(variant.name)) return false;
            // A variant is stored as an unnamed-type `over` whose body is read like a prim's, so
            // it can hold properties, children and further variant sets.
            variant.specifier = Specifier::over;
            if (!countPrim(variant)) return false;
            if (accept('(') && !primMetadata(variant)) return false;
            if (!expect('{') || !primBody(variant, depth + 1, false)) return false;
            // A variant name repeated in the set replaces the earlier one.
            set[variant.name] = std::move(variant);
        }
        return true;
    }

    // Reads statements up to the closing '}' (or the end, for the layer).
    bool primBody(PrimSpec& prim, int depth, bool top) {
        if (depth > kMaxNesting) return error("prvky jsou vnořené příliš hluboko");
        while (true) {
            if (cancelled()) return false;
            const char c = peek();
            // The end of the text is the normal end for the layer but a fault inside a prim, whose
            // '}' is still owed.
            if (top && c == '\0') return true;
            if (c == '\0') return error("neukončený prvek");
            if (!top && accept('}')) return true;
            if (accept(';')) continue;
            // The first word decides the statement: a specifier, `variantSet`, a list edit, a
            // qualifier, `rel`, or else the type of an attribute.
            std::string_view word = identifier();
            if (word == "def" || word == "over" || word == "class") {
                if (!primStatement(prim,
                                   word == "def"    ? Specifier::def
                                   : word == "over" ? Specifier::over
                                                    : Specifier::klass,
                                   depth))
                    return false;
                continue;
            }
            if (top) return error("očekáván prvek");
            if (word == "variantSet") {
                if (!variantSet(prim, depth)) return false;
                continue;
            }
            bool removing = false;
            if (word == "prepend" || word == "append" || word == "add" || word == "delete" || word == "reorder") {
                removing = word == "delete";
                const bool reorder = word == "reorder";
                word = identifier();
                // These two statements have no type or property name, so they must be taken out
                // before the word is read as an attribute type. The order they give is dropped.
                if (reorder && (word == "nameChildren" || word == "properties")) {
                    UsdaFlat ignored;
                    if (!expect('=') || !value(ignored, 0)) return false;
                    continue;
                }
            }
            // `custom` is tested before the variability word, matching `custom uniform token x`;
            // in the reverse order `custom` would be taken for the type.
            if (word == "custom") word = identifier();
            if (word == "uniform" || word == "varying" || word == "config") word = identifier();
            if (word.empty()) return error("neočekávaný znak");
            if (word == "rel") {
                const std::string_view name = identifier();
                if (name.empty()) return error("vztah bez jména");
                Property* p = propertyOf(prim, name);
                if (!p) return false;
                p->relationship = true;
                // A bare `rel name` is valid and just declares the relationship.
                if (accept('=')) {
                    UsdaFlat v;
                    if (!value(v, 0)) return false;
                    if (!removing) {
                        if (!chargeTexts(v.texts)) return false;
                        // One path and a list of paths both arrive in `texts`. The targets are
                        // replaced, not extended, and None leaves them empty.
                        p->targets = std::move(v.texts);
                    }
                }
                if (accept('(') && !propertyMetadata(*p)) return false;
                continue;
            }
            if (!attribute(prim, std::string(word), removing)) return false;
        }
    }

    bool attribute(PrimSpec& prim, std::string type, bool removing) {
        std::string_view name = identifier();
        if (name.empty()) return error("atribut bez jména");
        // A connection fills the targets of the property it belongs to; 8 is the length of
        // ".connect". The declared type is not recorded on this branch.
        if (name.ends_with(".connect")) {
            Property* p = propertyOf(prim, name.substr(0, name.size() - 8));
            UsdaFlat v;
            if (!p || !expect('=') || !value(v, 0)) return false;
            if (!removing) {
                if (!chargeTexts(v.texts)) return false;
                p->targets = std::move(v.texts);
            }
            if (accept('(') && !propertyMetadata(*p)) return false;
            return true;
        }
        const bool samples = name.ends_with(".timeSamples");
        // 12 is the length of ".timeSamples", so the samples belong to the plain attribute name.
        if (samples) name.remove_suffix(12);
        Property* found = propertyOf(prim, name);
        if (!found) return false;
        Property& p = *found;
        // Without '=' the attribute is declared but gets no value, as in `token outputs:surface`;
        // metadata may still follow.
        if (accept('=')) {
            UsdaFlat v;
            if (samples) {
                // A previs model shows its first sample.
                if (!expect('{')) return false;
                bool first = true;
                while (!accept('}')) {
                    double time = 0;
                    UsdaFlat sample;
                    if (!number(time) || !expect(':') || !value(sample, 0)) return false;
                    if (first && !p.value) v = std::move(sample);
                    first = false;
                    if (!accept(',') && peek() != '}') return error("očekávána čárka nebo '}'");
                }
                if (first) return true;
            } else if (!value(v, 0)) {
                return false;
            }
            if (!v.none && !removing) {
                Value out;
                out.type = type;
                // Taken from the declared type, not from the brackets of the value, so an empty
                // `float3[]` still counts as an array.
                out.array = type.ends_with("[]");
                // At least 1, because the remainder below would otherwise divide by zero when a
                // list starts with a text and holds numbers later.
                out.tuple = std::max(v.tuple, 1);
                // Refuses lists that do not divide into whole tuples: [(0, 0, 0), (1, 0)] has 5
                // numbers for a tuple of 3, which leaves 2 over.
                if (!v.numbers.empty() && v.numbers.size() % static_cast<std::size_t>(out.tuple) != 0)
                    return error("atribut " + p.name + " má neúplné prvky");
                out.numbers = std::move(v.numbers);
                out.texts = std::move(v.texts);
                p.value = std::move(out);
            }
        }
        if (accept('(') && !propertyMetadata(p)) return false;
        return true;
    }

    std::string_view s_;
    LayerLimits limits_;
    // Byte offset into `s_`. It moves forward except in number(), which rewinds to reread a word
    // as a number.
    std::size_t at_ = 0;
    std::size_t prims_ = 0;
    std::size_t bytes_ = 0;
    // Empty means no fault so far; error() depends on that to keep the first message.
    std::string error_;
};

} // namespace

UsdResult<Layer> readUsda(std::string_view text, const LayerLimits& limits) {
    // Refused before a parser exists, hence a message without a line number.
    if (text.size() > kMaxLayerBytes) return unexpected(UsdError{"Vrstva USDA je příliš velká"});
    return UsdaParser(text, limits).parse();
}

} // namespace tarn::usd
