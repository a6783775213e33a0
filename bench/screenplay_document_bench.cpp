// The screenplay document model on a feature-length script (3,000 elements,
// about 200k UTF-16 units) and a 30,000-element stress case. Targets at
// 3,000 elements: keystroke < 1 ms, patch path < 5 ms, cold open < 50 ms.
// QTextDocumentLoad is the same document loaded into Qt's rich-text
// document with equivalent formats, for reference.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <map>

#include "document/sp_build.h"
#include "document/sp_edit.h"
#include "document/sp_json.h"
#include "document/sp_patch.h"
#include "document/sp_read_back.h"
#include "sp_rich_text_reference.h"
#include "sp_synthetic_screenplay.h"
#include "text/text_storage.h"

namespace tarn {
namespace {

// Measures the document model in stages on generated scripts: opening from JSON, one keystroke,
// producing a patch, and merging an incoming version, with a Qt rich-text load as reference. The
// script's length scales with its element count, so 3,000 elements ask for 200,000 units and
// 30,000 for 2,000,000. Each row takes its JSON from the cache in jsonFor(), and the editing rows
// load it into an Editor before the timed loop. There, edits change the storage and tail while the
// known elements stay as loaded, which gives the patch and merge rows a constant difference to
// work on.
bench::SPSyntheticSize sizeFor(std::int64_t elements) {
    return bench::SPSyntheticSize{static_cast<int>(elements), elements * 200000 / 3000, 1};
}

// Generates the JSON once per size and keeps it for the life of the process. A std::map never
// moves its nodes, so a returned reference stays valid when another size is added.
const std::string& jsonFor(std::int64_t elements) {
    static std::map<std::int64_t, std::string> cache;
    auto it = cache.find(elements);
    if (it == cache.end()) it = cache.emplace(elements, bench::spSyntheticScreenplayJson(sizeFor(elements))).first;
    return it->second;
}

// Decodes and sanitizes in document order. Input that fails to decode yields an empty list, the
// same result as an empty script, so callers cannot tell the two apart.
std::vector<SPElement> decodeSanitized(const std::string& json) {
    auto decoded = spDecodeElements(json);
    std::vector<SPElement> out;
    if (!decoded) return out;
    out.reserve(decoded->size());
    for (const auto& e : *decoded) out.push_back(e.sanitized());
    return out;
}

// What the editor holds for one view.
struct Editor {
    SPStyler styler;
    SPNotesDictionary notes;
    SPIdGenerator ids{50000, [] { return std::chrono::system_clock::now(); }};
    text::TextStorage storage;
    // Belongs with the storage: edits and read-back take both, so the two must always be updated
    // together.
    std::optional<SPParaMeta> tail;
    // The baseline that diffs and merges compare against. apply() does not touch it, so typed text
    // counts as a local change.
    std::vector<SPElement> known;

    explicit Editor(const std::string& json) {
        known = decodeSanitized(json);
        auto built = spAttributedDocument(known, notes, styler);
        storage.setContent(built.text);
        tail = built.tail;
    }
    void apply(const SPEdit& e) {
        // Opened before the replacement and held to the end of the function, so the text change
        // and the style refresh fall in one transaction.
        text::TextStorage::Transaction t(storage);
        storage.replaceCharacters(e.range, e.replacement);
        // The range is given in the new text: the start is unchanged but the length is that of the
        // replacement. Replacing {100, 0} with one unit therefore refreshes {100, 1}.
        styler.refreshTextParagraphStyles(storage, {e.range.location, e.replacement.length()});
        // An edit without a tail leaves the current one in force instead of clearing it.
        if (e.tail) tail = e.tail;
    }
    // A caret in the middle of the middle paragraph.
    std::int64_t middleCaret() const {
        const auto paras = spParagraphRanges(storage.string());
        const auto& p = paras[paras.size() / 2];
        return p.location + p.length / 2;
    }
};

// The label only prints the target; nothing here compares a time with it. The benchmark must be
// registered with an Arg, which range(0) reads.
void setCounters(benchmark::State& state, const char* target) {
    state.SetLabel(target);
    state.counters["elements"] = static_cast<double>(state.range(0));
}

void BM_ColdOpen(benchmark::State& state) {
    const std::string& json = jsonFor(state.range(0));
    for (auto _ : state) {
        // The notes and the styler are new in each iteration, so nothing they gather in one open
        // can speed up the next.
        SPNotesDictionary notes;
        SPStyler styler;
        auto built = spAttributedDocument(decodeSanitized(json), notes, styler);
        text::TextStorage storage(built.text);
        benchmark::DoNotOptimize(storage.length());
    }
    // Builds one more document after the loop just to report its length, so this cost is not in
    // the timing.
    state.counters["utf16_units"] = static_cast<double>(Editor(json).storage.length());
    setCounters(state, "target < 50 ms at 3000");
}

void BM_Keystroke(benchmark::State& state) {
    Editor ed(jsonFor(state.range(0)));
    const std::int64_t caret = ed.middleCaret();
    bool typed = false;
    for (auto _ : state) {
        // Alternate typing a letter and deleting it, so the document stays the same size.
        const auto e = typed ? spMakeEdit(ed.storage, {caret, 1}, u"", SPMark{}, ed.tail, ed.ids, ed.styler)
                             : spMakeEdit(ed.storage, {caret, 0}, u"a", SPMark{}, ed.tail, ed.ids, ed.styler);
        ed.apply(*e);
        typed = !typed;
    }
    setCounters(state, "target < 1 ms at 3000");
}

void BM_PatchPath(benchmark::State& state) {
    Editor ed(jsonFor(state.range(0)));
    // One letter is typed before timing so the diff has something to find. As the baseline is
    // never refreshed, each iteration encodes that same change.
    ed.apply(*spMakeEdit(ed.storage, {ed.middleCaret(), 0}, u"a", SPMark{}, ed.tail, ed.ids, ed.styler));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Ids are made unique before the read-back, so the elements handed to the diff carry the
        // ids settled here.
        spEnsureUniqueIds(ed.storage, ed.tail, ed.ids, ed.styler);
        const auto current = spReadElements(ed.storage, ed.tail, ed.notes);
        const SPPatch patch = spDiffElements(ed.known, current);
        auto text = spEncodePatch(patch);
        bytes = text->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["patch_bytes"] = static_cast<double>(bytes);
    setCounters(state, "target < 5 ms at 3000");
}

void BM_IncomingMerge(benchmark::State& state) {
    Editor ed(jsonFor(state.range(0)));
    // The user typed in one paragraph; the JavaScript layer changed another.
    ed.apply(*spMakeEdit(ed.storage, {ed.middleCaret(), 0}, u"a", SPMark{}, ed.tail, ed.ids, ed.styler));
    auto incoming = ed.known;
    // Changes the element a quarter of the way in, index 750 of 3,000, well away from the local
    // edit in the middle, so the two changes do not touch the same paragraph.
    incoming[incoming.size() / 4].text += " (změna)";
    const std::string incomingJson = *spEncodeElements(incoming);
    bool rebuild = false;
    for (auto _ : state) {
        const auto received = decodeSanitized(incomingJson);
        const auto local = spReadElements(ed.storage, ed.tail, ed.notes);
        // A three-way merge: the local text, the common baseline and the received version.
        const auto merged = spMergeElements(local, ed.known, received);
        // Becomes 1 when the merge took in something the local text lacks, the case in which the
        // editor's content would have to change; 0 means the merge equals what is already there.
        rebuild = merged != local;
        benchmark::DoNotOptimize(rebuild);
    }
    state.counters["rebuild"] = rebuild ? 1 : 0;
    setCounters(state, "decode + read back + merge");
}

// Qt's rich-text document, loaded with the same geometry and marks (not laid
// out: the cold open beside it lays nothing out either).
void BM_QTextDocumentLoad(benchmark::State& state) {
    const std::string& json = jsonFor(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(bench::spLoadRichTextReference(json, false));
    setCounters(state, "reference: QTextDocument");
}

// Each row runs at two sizes a factor of ten apart, so work that grows linearly shows up as
// roughly ten times the time.
BENCHMARK(BM_ColdOpen)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTextDocumentLoad)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatchPath)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncomingMerge)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    // Set before the application object, which reads it when constructed. An empty variable is
    // treated like an unset one, and any other value is written back unchanged.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv); // fonts for the QTextDocument reference
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so whatever remains is unknown, and a
    // mistyped option ends the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
