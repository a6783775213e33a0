// The chat list and the bot character:
// - scrolling a 10,000-chat list frame by frame, p99 of a frame, beside a
//   QListView showing the same rows as text (ratio = ours / QListView's p99);
// - 20 calm bot avatars animating at 30 fps, share of one core, beside 20
//   QLabels flipping pre-drawn frames at the same rate (ratio = ours / theirs);
// - a document with one row changed set on a shown 10,000-chat list: the
//   main thread's longest block per update, beside decoding and applying it
//   on the main thread (ratio = ours / that; target under 16 ms).
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>
#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "bot/bot_view.h"
#include "core/json_fields.h"
#include "list/chat_list_widget.h"
#include "list/tarn_chat_list_view.h"
#include "sp_bench_stats.h"

namespace {

using namespace tarn;

// Measures our chat widgets against stock Qt widgets in one process on the offscreen platform.
// Each benchmark runs our side and then the reference inside the same iteration, so both meet
// similar machine conditions, and reports the two results with their ratio. Scrolling renders
// frames straight into an image, the avatar run counts process CPU while a nested event loop
// turns, and the update run times stretches of main-thread work through the event dispatcher's
// signals. The list documents come from chatDocument, and one fixed environment object serves the
// bots and the directly built lists.
class BenchBotEnvironment : public bot::BotEnvironment {
public:
    // Constant answers keep the power, motion and activity state of the machine out of the
    // numbers.
    bool lowPower() const override { return false; }
    bool reduceMotion() const override { return false; }
    bool appActive() const override { return true; }
    bool background() const override { return false; }
};

// A function-local static outlives the widgets built in the benchmarks, so they may hold on to the
// reference.
BenchBotEnvironment& benchEnv() {
    static BenchBotEnvironment env;
    return env;
}

// The default of -1 matches no row, since i starts at 0. Two documents that differ only in
// `changed` therefore differ only in the name of that row: chatDocument(10000, 5000) turns "Chat
// 5000" into "Chat 5000 (změna)" and leaves the rest equal.
std::string chatDocument(int rows, int changed = -1) {
    Json list = Json::array();
    // The second entry has no "group" key, so the decoder meets menu items both with and without
    // it.
    Json menu = Json::array({Json{{"id", "pin"}, {"title", "Připnout"}, {"destructive", false}, {"group", "a"}},
                             Json{{"id", "leave"}, {"title", "Opustit"}, {"destructive", true}}});
    for (int i = 0; i < rows; ++i) {
        // Rows 4, 9, 14 and so on get the square avatar. The others take their initials from the
        // last digit of the index, so row 12 shows "C2".
        Json avatar = i % 5 == 4
                          ? Json{{"shape", "square"}, {"initials", "SQ"}, {"bg", "#5856D6"}}
                          : Json{{"shape", "circle"}, {"initials", "C" + std::to_string(i % 10)}, {"bg", "#0A84FF"}};
        // Different moduli mix the row states instead of repeating one pattern. Row 91 divides by
        // 7 and 13, so it is pinned with 91 % 40 = 11 unread. Row 280 divides by 7 too, but 280 %
        // 40 gives 0 unread. The minutes run from 10 to 59, so they need no zero padding.
        list.push_back(Json{{"id", "chat-" + std::to_string(i)},
                            {"name", "Chat " + std::to_string(i) + (i == changed ? " (změna)" : "")},
                            {"when", "12:" + std::to_string(10 + i % 50)},
                            {"subtitle", "Poslední zpráva číslo " + std::to_string(i)},
                            {"chip", i % 9 == 0},
                            {"unread", i % 7 == 0 ? i % 40 : 0},
                            {"pinned", i % 13 == 0},
                            {"muted", i % 11 == 0},
                            {"avatar", avatar},
                            {"expandable", false},
                            {"menu", menu}});
    }
    Json palette = Json::object();
    for (const char* k :
         {"text", "text2", "text3", "badge", "chipBg", "chipBorder", "groupBg", "groupBorder", "rowHighlight"})
        palette[k] = "";
    return json::dumpJson(Json{{"filters", Json::array({Json{{"id", "all"}, {"label", "Vše"}, {"active", true}}})},
                               {"requestsLabel", ""},
                               {"requestsCount", 0},
                               {"rows", list},
                               {"groups", Json::object()},
                               {"loadingText", "Načítám…"},
                               {"expandLabel", "Rozbalit"},
                               {"collapseLabel", "Sbalit"},
                               {"palette", palette}});
}

// Takes the samples by value, so sorting leaves the caller's order alone. The result is a real
// sample, not an interpolation: 1,200 samples at 0.99 give index 1188, with 11 samples above it.
// The min keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
    // Without this return, size() - 1 would wrap around on an empty vector.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One pass moves the list by 399 × 13 = 5,187 points from its starting offset.
constexpr int kFrames = 400;
constexpr int kStep = 13; // points per frame, a brisk scroll
const QSize kListSize(420, 800);

// Each frame: scroll, then paint the whole widget into an image, as a window's backing store would.
template <class Scroll>
std::vector<double> frameTimes(QWidget& w, Scroll scroll) {
    // One image serves the whole pass, so its allocation is not part of any frame.
    QImage target(kListSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    ms.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        QElapsedTimer t;
        // The clock starts before the scroll call, so work a widget does at once when its offset
        // changes counts towards the frame.
        t.start();
        scroll(i);
        target.fill(Qt::black);
        // render() paints synchronously, so the cost falls inside this interval. A call to
        // update() would only queue a paint for a later event.
        w.render(&target);
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

void BM_ChatListScroll10000(benchmark::State& state) {
    auto model = std::make_shared<chat::ChatListModel>();
    // The document is applied before the list is built, so decoding it is not part of the scroll
    // timing.
    model->applyData(chatDocument(10000));
    chat::ChatListWidget list(model, benchEnv());
    list.resize(kListSize);
    list.show();

    QStringList texts;
    // The subtitle is dereferenced unchecked. That holds because chatDocument writes one into
    // every row.
    for (const auto& r : model->data()->rows) texts << QString::fromStdString(r.name + " — " + *r.subtitle);
    QStringListModel textModel(texts);
    QListView reference;
    reference.setModel(&textModel);
    // Uniform sizes spare QListView from measuring each row, which makes it a quick reference to
    // compare with.
    reference.setUniformItemSizes(true);
    // In per-pixel mode the scroll bar's value is in pixels, so a step of 13 moves the reference
    // as far as our list. In per-item mode it would jump 13 rows.
    reference.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    reference.resize(kListSize);
    reference.show();
    // Delivers the pending show, resize and layout events, so the first timed frame does not pay
    // for them.
    QApplication::processEvents();

    std::vector<double> ours, theirs;
    for (auto _ : state) {
        // Both lists start a third of the way down, and each iteration starts again from the same
        // place.
        const double start = list.maxScrollOffset() / 3;
        auto a = frameTimes(list, [&](int i) { list.scrollTo(start + i * kStep); });
        const int startRef = reference.verticalScrollBar()->maximum() / 3;
        auto b = frameTimes(reference, [&](int i) { reference.verticalScrollBar()->setValue(startRef + i * kStep); });
        // Samples from the iterations are pooled, so the percentiles come from 3 × 400 = 1,200
        // frames for each side.
        ours.insert(ours.end(), a.begin(), a.end());
        theirs.insert(theirs.end(), b.begin(), b.end());
    }
    const double p99 = percentile(ours, 0.99), refP99 = percentile(theirs, 0.99);
    state.counters["p99_ms"] = p99;
    state.counters["p50_ms"] = percentile(ours, 0.5);
    // Taken from the last frame rendered, not averaged. It should stay near the number of rows
    // that fit the widget's height, whatever the length of the list.
    state.counters["rows_painted"] = list.rowsPaintedLastFrame();
    state.counters["qlistview_p99_ms"] = refP99;
    state.counters["ratio"] = refP99 > 0 ? p99 / refP99 : 0;
    state.SetLabel("ours / QListView, p99 frame time, " +
                   tarn::bench::verdict(p99, refP99, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ChatListScroll10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Runs the event loop for a fixed wall time and returns the CPU seconds the whole process used,
// other threads included. Other live timers or widgets would be counted as well, so each caller
// keeps only its own window alive.
double cpuDuring(int ms) {
    QEventLoop loop;
    // The timer can fire only once exec() runs, so arming it first loses nothing.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const double start = tarn::bench::processCpuSeconds();
    loop.exec();
    return tarn::bench::processCpuSeconds() - start;
}

constexpr int kRunMs = 2000;
constexpr int kAvatars = 20;

// Returns CPU seconds for one run and gives the number of counted frames through `frames`.
double botsCpu(int& frames) {
    QWidget window;
    // Widgets added to this layout become children of the window, which deletes them. The raw
    // pointers in `bots` are valid only while the window lives.
    auto* grid = new QGridLayout(&window);
    std::vector<bot::BotCharacterWidget*> bots;
    for (int i = 0; i < kAvatars; ++i) {
        auto* b = new bot::BotCharacterWidget(benchEnv());
        b->setFixedSize(48, 48);
        // Shapes repeat every 9 bots and moods every 8, so the pairs drift apart: bot 8 has shape
        // 8 with mood 0, bot 9 has shape 0 with mood 1. All 20 pairs are different.
        b->setInputs({bot::kAllShapes[static_cast<std::size_t>(i) % 9], "#0A84FF",
                      bot::kAllMoods[static_cast<std::size_t>(i) % 8], false, bot::BotMotion::calm, true});
        grid->addWidget(b, i / 5, i % 5);
        bots.push_back(b);
    }
    int painted = 0;
    QTimer counter;
    // Counts timer ticks at which the first bot reports that it is animating. This stands for the
    // frames of one bot, not for paint events summed over all of them.
    QObject::connect(&counter, &QTimer::timeout, [&] { painted += bots.front()->ticking() ? 1 : 0; });
    window.show();
    QApplication::processEvents();
    // spritesCpu asks for its interval with the same arguments, so both sides are driven at the
    // same rate.
    counter.start(bot::botFrameIntervalMs(bot::BotMotion::calm, 60));
    const double cpu = cpuDuring(kRunMs);
    frames = painted;
    return cpu;
}

double spritesCpu() {
    // The reference: 20 labels flipping 30 frames drawn beforehand.
    std::vector<QPixmap> sprites;
    for (int f = 0; f < 30; ++f) {
        QPixmap pm(48, 48);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(10, 132, 255));
        // The top edge moves down by f % 3 while the height shrinks by as much, so the bottom
        // stays at 44. For f = 2 the ellipse starts at 6 and is 38 high. Neighbouring frames
        // differ, so each flip changes the picture.
        p.drawEllipse(QRectF(4, 4 + f % 3, 40, 40 - f % 3));
        sprites.push_back(pm);
    }
    QWidget window;
    auto* grid = new QGridLayout(&window);
    std::vector<QLabel*> labels;
    for (int i = 0; i < kAvatars; ++i) {
        auto* l = new QLabel;
        l->setFixedSize(48, 48);
        grid->addWidget(l, i / 5, i % 5);
        labels.push_back(l);
    }
    window.show();
    int frame = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++frame;
        // Each label is one sprite ahead of the one before it. With frame 29, label 3 shows sprite
        // 32 % 30 = 2.
        for (std::size_t i = 0; i < labels.size(); ++i) labels[i]->setPixmap(sprites[(frame + i) % sprites.size()]);
    });
    timer.start(bot::botFrameIntervalMs(bot::BotMotion::calm, 60));
    // The reading is complete before the locals are destroyed, so tearing down the window is not
    // counted.
    return cpuDuring(kRunMs);
}

void BM_BotAvatars20CalmAt30fps(benchmark::State& state) {
    double ours = 0, theirs = 0;
    int frames = 0;
    for (auto _ : state) {
        int f = 0;
        ours += botsCpu(f);
        frames += f;
        theirs += spritesCpu();
    }
    // Two iterations of 2 s give 4 s of wall time, so 0.2 s of CPU would be a core share of 0.05.
    const double wall = double(kRunMs) / 1000 * double(state.iterations());
    state.counters["core_share"] = ours / wall;
    // The divisor counts frames of one bot, so this is the cost of one step of all 20 together.
    state.counters["cpu_ms_per_frame"] = frames > 0 ? 1000 * ours / frames : 0;
    state.counters["sprites_core_share"] = theirs / wall;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.SetLabel("ours / the sprites, CPU, " + tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_BotAvatars20CalmAt30fps)->Iterations(2)->Unit(benchmark::kMillisecond);

// The main thread's longest busy stretch while `work` runs and the event
// loop settles: from the loop's wake to its next wait, in the thread's CPU
// time (the machine's other load does not count) and in wall time.
struct MainBlock {
    // The two maxima are kept independently, so they may come from different stretches.
    double cpuMs = 0, wallMs = 0;
};

// Must be built on the thread it measures, after the application object exists, because instance()
// returns the calling thread's dispatcher.
class MainBlockMeter {
public:
    MainBlockMeter() {
        auto* d = QAbstractEventDispatcher::instance();
        awake_ = QObject::connect(d, &QAbstractEventDispatcher::awake, [this] { begin(); });
        block_ = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [this] { end(); });
    }
    // The lambdas capture `this` and have no context object to end them. The dispatcher outlives
    // the meter, so without these calls it would go on calling a destroyed object.
    ~MainBlockMeter() {
        QObject::disconnect(awake_);
        QObject::disconnect(block_);
    }
    // Runs `start` (as the event that sets the prop would) and the loop until `done`.
    MainBlock measure(const std::function<void()>& start, const std::function<bool()>& done) {
        longest_ = {};
        // `start` is called directly, not from the loop, so its stretch is opened and closed by
        // hand.
        begin();
        start();
        end();
        // After 60 seconds the wait is given up, so an update that never reports done cannot hang
        // the run.
        QElapsedTimer guard;
        guard.start();
        while (!done() && guard.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents(); // the repaint it asked for
        return longest_;
    }

private:
    void begin() {
        running_ = true;
        cpu0_ = tarn::bench::spThreadCpuUs();
        wall_.start();
    }
    void end() {
        // A wait may be announced when no stretch is open, for example right after the explicit
        // end() in measure. Such a call must not record anything.
        if (!running_) return;
        running_ = false;
        longest_.cpuMs = std::max(longest_.cpuMs, (tarn::bench::spThreadCpuUs() - cpu0_) / 1000);
        longest_.wallMs = std::max(longest_.wallMs, static_cast<double>(wall_.nsecsElapsed()) / 1e6);
    }
    QMetaObject::Connection awake_, block_;
    bool running_ = false;
    double cpu0_ = 0;
    QElapsedTimer wall_;
    MainBlock longest_;
};

// A document with one row changed set on a shown 10,000-chat list: the
// longest time the main thread is held per update, through the view as the
// app sets its prop (decoded on the view's worker), beside the same update
// decoded and applied on the main thread. Target: under 16 ms of CPU on the
// main thread. decode_ms is the worker's share.
void BM_ChatListApplyOneRowChange(benchmark::State& state) {
    // Both documents are built up front, so generating JSON stays out of the timings.
    const std::string first = chatDocument(10000);
    const std::string second = chatDocument(10000, 5000);
    chat::TarnChatListView view;
    QWidget* shown = view.widget();
    shown->resize(kListSize);
    shown->show();
    view.setData(first);
    QElapsedTimer settle;
    // The first document has to be decoded before measuring starts. Otherwise the first round
    // would time the initial load instead of a one-row change.
    settle.start();
    while (view.decoding() && settle.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    auto model = std::make_shared<chat::ChatListModel>();
    chat::ChatListWidget reference(model, benchEnv());
    reference.resize(kListSize);
    reference.show();
    // Connected before applyData, so the reference widget hears about the first document too.
    model->onChange = [&](bool animated) { reference.modelChanged(animated); };
    model->applyData(first);
    QApplication::processEvents();

    MainBlockMeter meter;
    std::vector<double> ours, theirs, oursWall;
    double decode = 0;
    bool flip = false;
    for (auto _ : state) {
        // The first round sets `second`, the next one `first`, and so on, so each update changes
        // one row against what is shown. Setting the same document twice would measure an update
        // with no change.
        const std::string& next = flip ? first : second;
        // Alternated: ours, then the reference, each round.
        const MainBlock a = meter.measure([&] { view.setData(next); }, [&] { return !view.decoding(); });
        // applyData runs inside `start`, so there is nothing to wait for and `done` is true at
        // once. Only the repaint remains.
        const MainBlock b = meter.measure([&] { model->applyData(next); }, [] { return true; });
        ours.push_back(a.cpuMs);
        oursWall.push_back(a.wallMs);
        theirs.push_back(b.cpuMs);
        const double t0 = tarn::bench::spThreadCpuUs();
        // Decodes the same text once more outside both measured blocks, just to show what decoding
        // costs by itself.
        auto decoded = chat::decodeChatListData(next);
        benchmark::DoNotOptimize(decoded);
        decode += (tarn::bench::spThreadCpuUs() - t0) / 1000;
        flip = !flip;
    }
    const double n = static_cast<double>(state.iterations());
    // With ten samples the slowest one is used for the ratio. The fixed iteration count ensures
    // the vector is not empty.
    const double worst = *std::max_element(ours.begin(), ours.end());
    const double refWorst = *std::max_element(theirs.begin(), theirs.end());
    state.counters["main_block_ms"] = worst;
    state.counters["main_block_p50_ms"] = percentile(ours, 0.5);
    state.counters["main_block_wall_p50_ms"] = percentile(oursWall, 0.5);
    state.counters["on_main_ms"] = refWorst;
    state.counters["decode_ms"] = decode / n;
    state.counters["target_ms"] = 16;
    state.counters["ratio"] = refWorst > 0 ? worst / refWorst : 0;
    state.SetLabel("ours / decoding on the main thread, longest block, " +
                   tarn::bench::verdict(worst, refWorst, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ChatListApplyOneRowChange)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which picks its platform plugin then.
    // Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
