// The writing assistance against the budgets it must keep: suggestions per
// keystroke (1,000 cast, 500 locations) within a quarter of the editor's
// 1 ms keystroke, the editor's own keystroke with the real services beside
// the same keystroke without them, a hover hit test and a card opening within
// half a 16.7 ms frame, and mention detection at 50,000 units within 2x of
// 500 units (beside the pattern's own search on the same text). Samples are
// the thread's CPU time; every row prints ratio= against its budget.
#include <QApplication>
#include <benchmark/benchmark.h>

#include <random>

#include "assist/sp_assist_services.h"
#include "assist/sp_entity_lookup.h"
#include "assist/sp_smart_text.h"
#include "assist/sp_suggestions.h"
#include "bench_ratio.h"
#include "core/scheduler.h"
#include "core/utf.h"
#include "document/sp_read_back.h"
#include "editor/sp_fixed_layout_host.h"
#include "editor/tarn_screenplay_view.h"
#include "sp_bench_stats.h"
#include "sp_synthetic_screenplay.h"

namespace tarn {
namespace {

// Times five assistance paths by reading the thread's CPU clock on either side of one call,
// collecting the samples in a vector and turning them into percentile counters once the loop ends.
// Four rows share the invented cast from source(), passed directly or, for the editor row, encoded
// by smartJson() and handed to two complete editors. The mention row works on its own text and two
// names. Inputs are prepared before a sample's first clock reading, so that work is not charged to
// the call. Both constants are in microseconds like the samples, so p99_us divides by them
// directly.
constexpr double kKeystrokeUs = 1000;
constexpr double kFrameUs = 16700;

const char* kFirst[] = {"Karel", "Eva",   "Jan",   "Marie", "Petr",   "Jana",
                        "Tomáš", "Lucie", "Řehoř", "Žofie", "Štěpán", "Anna"};
const char* kLast[] = {"Novák",    "Svobodová", "Dvořák", "Černá",   "Procházka",
                       "Kučerová", "Veselý",    "Horák",  "Němcová", "Marek"};

// Builds the lists in memory from a fixed seed, so repeated calls with the same sizes give the
// same entities and runs stay comparable.
SPSmartSource source(int cast, int locations) {
    SPSmartSource s;
    std::mt19937 rng(3);
    for (int i = 0; i < cast; ++i) {
        SPSmartEntity e;
        e.id = "c" + std::to_string(i);
        // The index keeps names distinct: 12 first and 10 last names give only 120 pairs, so a
        // cast of 1,000 would otherwise repeat them.
        e.name = std::string(kFirst[rng() % std::size(kFirst)]) + " " + kLast[rng() % std::size(kLast)] + " " +
                 std::to_string(i);
        e.actor = std::string(kFirst[rng() % std::size(kFirst)]) + " " + kLast[rng() % std::size(kLast)];
        // Members 0, 3, 6 and so on have no role, so both the filled and the empty optional occur
        // in the data.
        e.role = i % 3 ? std::optional<std::string>("role") : std::nullopt;
        s.characters.push_back(std::move(e));
    }
    for (int i = 0; i < locations; ++i) {
        SPSmartEntity e;
        e.id = "l" + std::to_string(i);
        e.name = std::string("Místnost ") + kLast[rng() % std::size(kLast)] + " " + std::to_string(i);
        e.address = "Ulice " + std::to_string(i);
        s.locations.push_back(std::move(e));
    }
    s.sceneIntros = {"INT.", "EXT.", "INT./EXT."};
    s.times = {"DEN", "NOC", "RÁNO", "VEČER"};
    s.extensions = {"V.O.", "O.S.", "CONT'D"};
    s.transitions = {"STŘIH:", "ZATMÍVAČKA"};
    return s;
}

// Encodes only the characters; locations, roles and the fixed lists are dropped. Each character
// must have an id and an actor, because both optionals are dereferenced unchecked; source() always
// sets them.
std::string smartJson(const SPSmartSource& s) {
    Json cast = Json::array();
    for (const auto& e : s.characters) cast.push_back({{"id", *e.id}, {"name", e.name}, {"actor", *e.actor}});
    return Json{{"characters", cast}}.dump();
}

// Keystrokes as a writer types them: a cue, a mention in action, a heading.
void BM_AssistSuggestionsPerKeystroke(benchmark::State& state) {
    const SPSmartSource src = source(1000, 500);
    struct Para {
        SPElementType type;
        std::u16string text;
    };
    const std::vector<Para> paras = {{SPElementType::character, u"KAREL NOV"},
                                     {SPElementType::action, u"Do kuchyně vejde Karel Nov"},
                                     {SPElementType::scene, u"INT. MÍSTNOST NOV"},
                                     {SPElementType::scene, u"INT. MÍSTNOST NOVÁK 12 - VE"}};
    std::vector<double> us;
    std::size_t n = 0;
    for (auto _ : state) {
        // Nine consecutive iterations stay on one paragraph, so the four paragraphs repeat every
        // 36 iterations.
        const Para& p = paras[(n / 9) % paras.size()];
        // Replays the last eight units being typed. For the 9-unit "KAREL NOV", n = 0 gives "K", n
        // = 1 gives "KA" and n = 8 the whole cue. A paragraph must hold at least 8 units, or the
        // unsigned subtraction wraps.
        const std::u16string text = p.text.substr(0, p.text.size() - 8 + n % 9);
        const double t0 = bench::spThreadCpuUs();
        auto out = spSuggestions(p.type, text, static_cast<std::int64_t>(text.size()), src, 6);
        // The clock is read before push_back runs, so growth of the vector is not part of the
        // sample.
        us.push_back(bench::spThreadCpuUs() - t0);
        benchmark::DoNotOptimize(out);
        ++n;
    }
    bench::spSetPercentiles(state, us);
    // Reads the counter that spSetPercentiles has just stored, so the order matters: looking up a
    // missing name in the counter map would create a zero. A p99 of 250 us gives a ratio of 0.25.
    state.counters["ratio"] = state.counters["p99_us"] / kKeystrokeUs;
    state.SetLabel("ratio = p99 / 1 ms keystroke; target <= 0.25; " +
                   bench::verdict(state.counters["p99_us"], kKeystrokeUs, bench::Better::Lower));
}

// One complete screenplay editor on a virtual clock. Members are destroyed in reverse order, so
// the view goes first, then the queue scope, then the clock that the scope was given; keep the
// declarations in this order.
struct Editor {
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<TarnScreenplayView> view;

    Editor(bool real, const std::string& elements, const std::string& smart) {
        SPEditorPlatform p;
        auto host = std::make_unique<SPFixedLayoutHost>(SPSize{1000, 800});
        // The raw pointer is taken before ownership moves into the platform struct and on into the
        // view. Moving a unique_ptr leaves the object where it is, so the later calls through h
        // still reach the same host.
        SPFixedLayoutHost* h = host.get();
        p.host = std::move(host);
        // The only difference between the two kinds of editor: without this line p.assist keeps
        // its default value.
        if (real) p.assist = spAssistServices();
        view = std::make_unique<TarnScreenplayView>(std::move(p));
        h->setViewSize({1000, 800});
        view->setSmartTypeJson(smart);
        view->setElementsJson(elements);
        view->setRevision("1");
        view->commitProps();
        h->becomeFirstResponder();
    }
    // Maps a fraction from 0 to 1 to a paragraph and returns the end of its content. With 101
    // paragraphs, 0.5 picks index 50. The document needs at least one paragraph, since size() - 1
    // is unsigned. Ranges are recomputed on each call, so earlier typing is taken into account.
    std::int64_t caretAt(double fraction) const {
        const auto paras = spParagraphRanges(view->textView().storage().string());
        const auto& p = paras[static_cast<std::size_t>(fraction * static_cast<double>(paras.size() - 1))];
        return spParagraphContent(p, view->textView().storage().string()).end();
    }
};

// The editor's keystroke on the feature-length script with the real services,
// beside the same keystrokes with the empty ones, alternately.
void BM_AssistEditorKeystroke(benchmark::State& state) {
    const std::string elements = bench::spSyntheticScreenplayJson();
    const std::string smart = smartJson(source(300, 0));
    Editor real(true, elements, smart), plain(false, elements, smart);
    std::vector<double> us, ref;
    std::int64_t n = 0;
    for (auto _ : state) {
        // Every 20 keystrokes both editors move to the next of 17 places in the script: n = 40 is
        // block 2, so the caret goes to fraction 2/17. The 1,000 iterations make 50 blocks, which
        // visit each place two or three times.
        if (n % 20 == 0) {
            state.PauseTiming();
            for (Editor* e : {&real, &plain}) {
                // The virtual clock is advanced only here, between blocks, so whatever the advance
                // triggers falls outside the samples.
                e->clock.advance(0.2);
                e->view->textView().select({e->caretAt(static_cast<double>((n / 20) % 17) / 17.0), 0});
            }
            state.ResumeTiming();
        }
        // Each block types a space, a capital K and then eighteen times "a", so a new capitalised
        // word begins at the paragraph's end and grows with each keystroke.
        const char16_t letter = n % 20 == 0 ? u' ' : (n % 20 == 1 ? u'K' : u'a');
        double t0 = bench::spThreadCpuUs();
        real.view->textView().insertText(std::u16string_view(&letter, 1));
        us.push_back(bench::spThreadCpuUs() - t0);
        t0 = bench::spThreadCpuUs();
        // The second editor gets the same letter at the same place, so both series are measured
        // while their documents grow alike.
        plain.view->textView().insertText(std::u16string_view(&letter, 1));
        ref.push_back(bench::spThreadCpuUs() - t0);
        ++n;
    }
    bench::spSetPercentiles(state, ref, "without_");
    bench::spSetPercentiles(state, us);
    state.counters["ratio"] = state.counters["p99_us"] / kKeystrokeUs;
    // The floor of 1 us keeps a tiny reference from inflating the quotient: 300 us against 0.4 us
    // reports 300, not 750.
    state.counters["ratio_vs_without"] =
        state.counters["p99_us"] / std::max(1.0, double(state.counters["without_p99_us"]));
    state.SetLabel("ratio = p99 / 1 ms; target < 1; " +
                   bench::verdict(state.counters["p99_us"], kKeystrokeUs, bench::Better::Lower));
}

void BM_AssistHoverHitTest(benchmark::State& state) {
    const SPSmartSource src = source(300, 0);
    std::u16string text;
    std::mt19937 rng(5);
    while (text.size() < 2000) {
        // About one word in eight is a full cast name, so the offsets land on names as well as on
        // plain words.
        text += (rng() % 8 == 0) ? utf8ToUtf16(src.characters[rng() % src.characters.size()].name) : u"slovo";
        text += u' ';
    }
    // The loop may overshoot by part of a name; cutting to exactly 2,000 units keeps the text in
    // step with the modulus used for the offset below.
    text.resize(2000);
    std::vector<double> us;
    std::int64_t offset = 0;
    for (auto _ : state) {
        const double t0 = bench::spThreadCpuUs();
        auto hit = spEntityHit(SPElementType::action, text, offset, src, std::nullopt);
        us.push_back(bench::spThreadCpuUs() - t0);
        benchmark::DoNotOptimize(hit);
        // 37 shares no factor with 2,000, so the 2,000 registered iterations test every offset
        // once, in scattered order: 0, 37, up to 1998, then 35.
        offset = (offset + 37) % 2000;
    }
    bench::spSetPercentiles(state, us);
    state.counters["ratio"] = state.counters["p99_us"] / kFrameUs;
    state.SetLabel("ratio = p99 / 16.7 ms frame; target <= 0.5; " +
                   bench::verdict(state.counters["p99_us"], kFrameUs, bench::Better::Lower));
}

void BM_AssistCardOpening(benchmark::State& state) {
    const SPSmartSource src = source(300, 0);
    // The script is flattened to type and text once, outside the loop; each sample then covers the
    // statistics for one name over that whole list.
    std::vector<SPPlain> doc;
    for (const SPElement& e : bench::spSyntheticScreenplay())
        doc.push_back({spParseElementType(std::string_view(e.type)), e.text});
    std::vector<double> us;
    std::size_t n = 0;
    for (auto _ : state) {
        // Names rotate from one sample to the next, and the conversion to UTF-16 happens before
        // the clock is read. With 200 iterations the first 200 of the 300 names are used.
        const std::u16string name = utf8ToUtf16(src.characters[n++ % src.characters.size()].name);
        const double t0 = bench::spThreadCpuUs();
        auto stats = spCharacterStats(doc, name);
        us.push_back(bench::spThreadCpuUs() - t0);
        benchmark::DoNotOptimize(stats);
    }
    bench::spSetPercentiles(state, us);
    state.counters["ratio"] = state.counters["p99_us"] / kFrameUs;
    state.SetLabel("ratio = p99 / 16.7 ms frame; target <= 0.5; " +
                   bench::verdict(state.counters["p99_us"], kFrameUs, bench::Better::Lower));
}

// Mention detection at 50,000 units beside 500 units, and beside the
// pattern's own first-match search on the 50,000 units.
void BM_AssistMentionDetection(benchmark::State& state) {
    const std::vector<std::string> names = {"Karel Novák", "Eva Černá"};
    // Repeats a 12-unit filler and ends with a half-typed name that begins "Karel Novák". The
    // result is close to the size asked for, not equal: 500 gives 492 + 9 = 501 units and 50,000
    // gives 50,001.
    auto textOf = [](std::size_t units) {
        std::u16string t;
        while (t.size() + 12 < units) t += u"a pak slovo ";
        t += u"vejde Kar";
        return t;
    };
    const std::u16string small = textOf(500), large = textOf(50000);
    // Matches up to three words that must reach the end of the text. A search from the left has to
    // reject the filler before it arrives at "slovo vejde Kar", which is why it serves as the
    // reference for a long paragraph.
    SPCompiledPattern pattern(uR"re(((?:\p{L}[\p{L}\p{M}'’-]*\s+){0,2}\p{L}[\p{L}\p{M}'’-]*)$)re", false, "bench");
    std::vector<double> us500, us50k, ref;
    for (auto _ : state) {
        double t0 = bench::spThreadCpuUs();
        auto a = spDetectMention(small, static_cast<std::int64_t>(small.size()), names);
        us500.push_back(bench::spThreadCpuUs() - t0);
        t0 = bench::spThreadCpuUs();
        auto b = spDetectMention(large, static_cast<std::int64_t>(large.size()), names);
        us50k.push_back(bench::spThreadCpuUs() - t0);
        // The search runs in the first 20 iterations only, so its percentiles rest on 20 samples
        // while the two detection series have one per iteration.
        if (ref.size() < 20) {
            t0 = bench::spThreadCpuUs();
            auto m = pattern.firstMatch(large);
            ref.push_back(bench::spThreadCpuUs() - t0);
            benchmark::DoNotOptimize(m);
        }
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    bench::spSetPercentiles(state, us500, "u500_");
    bench::spSetPercentiles(state, ref, "pattern_search_");
    bench::spSetPercentiles(state, us50k);
    // Compares medians of the two lengths. The 0.01 us floor prevents a division by zero and is
    // repeated in the verdict, so both judge against the same reference.
    state.counters["ratio"] = state.counters["p50_us"] / std::max(0.01, double(state.counters["u500_p50_us"]));
    state.SetLabel("ratio = p50 at 50,000 / at 500; target <= 2; " +
                   bench::verdict(state.counters["p50_us"], std::max(0.01, double(state.counters["u500_p50_us"])),
                                  bench::Better::Lower));
}

// Iteration counts are fixed because they set the number of samples behind each percentile, and
// the hover row also needs its 2,000 to cover every offset.
BENCHMARK(BM_AssistSuggestionsPerKeystroke)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssistEditorKeystroke)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssistHoverHitTest)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssistCardOpening)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssistMentionDetection)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed. The final 0
    // means an existing value is kept, so a caller can still choose a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
