/*
 * Builds a made-up screenplay from one seeded random generator and can hand it back as JSON text.
 * The main loop draws a type for the next element, fills in its text and appends it, and a
 * character cue may append its speech in the same turn. Each draw advances the one generator, so
 * adding, removing or reordering a draw changes what follows it. Texts are measured in UTF-16
 * units, the same measure that the span and note offsets are computed from.
 */
#include "sp_synthetic_screenplay.h"

#include <random>

#include "core/utf.h"
#include "document/sp_json.h"

namespace tarn::bench {

namespace {

// Words are picked by index, so reordering or extending the list changes the generated texts.
// Accented words make byte length and UTF-16 length differ: "otevře" is 7 bytes but 6 units.
const std::vector<std::string>& words() {
    static const std::vector<std::string> w = {
        "Jana",   "otevře", "dveře",   "a",       "rozhlédne", "se",     "po",      "místnosti", "kde",   "nikdo",
        "není",   "Petr",   "sedí",    "u",       "stolu",     "s",      "šálkem",  "čaje",      "venku", "prší",
        "světlo", "bliká",  "když",    "zazvoní", "telefon",   "ticho",  "přeruší", "kroky",     "na",    "chodbě",
        "okno",   "je",     "dokořán", "vítr",    "žene",      "papíry", "přes",    "podlahu",   "řekne", "nevím",
        "proč",   "jsi",    "přišel",  "tak",     "pozdě",     "večer"};
    return w;
}

// Adds whole words until the target is reached, so the result can overshoot by part of a word:
// with a target of 10, "Jana" (4) plus " otevře" (7) stops at 11. A target of zero or less gives
// an empty string.
std::string sentence(std::mt19937& rng, int targetUnits) {
    std::string out;
    std::int64_t units = 0;
    while (units < targetUnits) {
        const std::string& w = words()[rng() % words().size()];
        if (!out.empty()) {
            out += ' ';
            ++units;
        }
        out += w;
        units += static_cast<std::int64_t>(utf8ToUtf16(w).size());
    }
    return out;
}

} // namespace

// At the default size the scale is 200000 / 3000 / 82, about 0.81, so an action of 130 aims at 105
// units. Scene headings, parentheticals and the second line after a break keep fixed targets.
std::vector<SPElement> spSyntheticScreenplay(const SPSyntheticSize& size) {
    std::mt19937 rng(size.seed);
    // Average lengths per type (UTF-16 units) at the reference density of
    // 3,000 elements in 200k units; scaled to the requested density.
    const double scale = size.elements > 0 ? static_cast<double>(size.utf16Units) / size.elements / 82.0 : 1.0;
    std::vector<SPElement> out;
    out.reserve(static_cast<std::size_t>(size.elements));
    int noteSerial = 0;
    const char* names[] = {"JANA", "PETR", "MARIE", "TOMÁŠ", "ŘEDITEL"};
    while (static_cast<int>(out.size()) < size.elements) {
        const int i = static_cast<int>(out.size());
        SPElement e;
        e.id = "el_syn_" + std::to_string(i);
        const unsigned roll = rng() % 100;
        int len;
        // Index 0 is a scene whatever the roll. A later multiple of 60 is passed over when it
        // falls on a parenthetical or dialogue appended with its character.
        if (i % 60 == 0 || roll < 4) {
            e.type = "scene";
            e.text = (rng() % 2 ? "INT. " : "EXT. ") + sentence(rng, 18) + " – " + (rng() % 2 ? "DEN" : "NOC");
            e.link = SPLink{"location", "loc_" + std::to_string(rng() % 20), "Místo"};
            out.push_back(std::move(e));
            continue;
        }
        if (roll < 20) {
            e.type = "action";
            len = 130;
        } else if (roll < 60) {
            e.type = "character";
            e.text = names[rng() % 5];
            e.link = SPLink{"cast", "cast_" + std::to_string(rng() % 5), e.text};
            if (rng() % 25 == 0) e.dual = true;
            out.push_back(std::move(e));
            // A character is followed by its speech.
            if (rng() % 4 == 0 && static_cast<int>(out.size()) < size.elements) {
                SPElement p;
                // The id comes from the current list length, not from i, so ids stay equal to
                // positions when one turn appends up to three elements.
                p.id = "el_syn_" + std::to_string(out.size());
                p.type = "parenthetical";
                p.text = "(" + sentence(rng, 10) + ")";
                out.push_back(std::move(p));
            }
            // The limit is checked again before each extra element, so the list ends at exactly
            // the requested count, even if the last character is left without speech.
            if (static_cast<int>(out.size()) < size.elements) {
                SPElement d;
                d.id = "el_syn_" + std::to_string(out.size());
                d.type = "dialogue";
                d.text = sentence(rng, static_cast<int>(75 * scale));
                out.push_back(std::move(d));
            }
            continue;
        } else if (roll < 63) {
            e.type = "transition";
            e.text = "STŘIH:";
            out.push_back(std::move(e));
            continue;
        } else if (roll < 65) {
            e.type = "shot";
            len = 30;
        } else if (roll < 67) {
            e.type = "text";
            len = 60;
        } else {
            e.type = "action";
            len = 90;
        }
        e.text = sentence(rng, static_cast<int>(len * scale));
        if (i % 9 == 0) e.text += "\n" + sentence(rng, 20); // a line break inside the element
        // Measured after the optional line break is added, because the spans below may reach into
        // the second line.
        const auto units = static_cast<std::int64_t>(utf8ToUtf16(e.text).size());
        if (rng() % 8 == 0) {
            std::vector<SPSpan> spans;
            SPSpan b;
            b.s = 0;
            b.e = std::min<std::int64_t>(units, 12);
            b.b = true;
            spans.push_back(b);
            SPSpan hl;
            // The highlight covers the stretch from a third to half of the text: 90 units give 30
            // to 45. In texts under about 36 units it overlaps the bold span.
            hl.s = units / 3;
            hl.e = units / 2;
            hl.hl = "yellow";
            hl.i = true;
            if (e.type == "text") {
                hl.size = 18;
                hl.color = "#0040DD";
            }
            spans.push_back(hl);
            e.spans = spans;
        }
        // The note spans units 5 to 20, so shorter texts get none.
        if (rng() % 25 == 0 && units > 20) {
            e.notes = std::vector<SPNote>{SPNote{"nt_syn_" + std::to_string(noteSerial++), 5, 20, "blue", "Zkrátit?",
                                                 std::string("Eva"), std::string("2025-03-01")}};
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string spSyntheticScreenplayJson(const SPSyntheticSize& size) {
    auto text = spEncodeElements(spSyntheticScreenplay(size));
    // A failed encoding yields an empty script instead of an error.
    return text.has_value() ? *text : "[]";
}

} // namespace tarn::bench
