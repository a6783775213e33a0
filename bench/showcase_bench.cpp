// Sign-in showcase:
// - the carousel at 1920×1080 going through slide changes at 60 Hz, on two
//   cores (the process's threads and Qt's pool held to two): the frame
//   time's p50 and p99 (target p99 < 16 ms), beside drawing every frame's
//   slides afresh instead of from their kept pictures (ratio = ours / afresh, at p99);
// - each slide's picture as a slide change draws it;
// - the 3 × 3 cover mesh rasterised into 1280×720 pixels, beside cairo's
//   mesh pattern drawing the same mesh at the same size (ratio = ours / cairo's).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "paint/mesh_gradient.h"
#include "showcase/showcase_slides.h"
#include "showcase/showcase_widget.h"
#include "sp_bench_stats.h"

namespace {

using namespace tarn::showcase;

// Takes its own copy to sort, so callers keep their samples in the order they were taken. The
// index is q times the count, cut to a whole number and held to the last element: with 240
// samples, 0.5 reads index 120, 0.99 reads 237 (the third largest), and 1.0 gives 240, held to
// 239, the maximum. No samples give 0.
double showcaseBenchPercentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void showcaseBenchFill(ShowcaseModel& m) {
    std::map<std::string, std::string> copy{{"p.reklama.name", "Reklama Lumen"},
                                            {"p.reklama.type", "Reklama"},
                                            {"p.reklama.cover", "#FF6B3D,#FFB347,#7A2E8E"},
                                            {"p.klip.name", "Klip"},
                                            {"p.klip.cover", "#2E6BFF,#6FE3FF"},
                                            {"p.dokument.cover", "#1F8A70,#BEDB39"},
                                            {"kal.days", "Po,Út,St,Čt,Pá"},
                                            {"kal.month", "Květen"},
                                            {"chat.m1", "Světla jsou na place."},
                                            {"ai.q", "Co mě zítra čeká?"}};
    m.setCopy(copy);
    std::vector<ShowcaseSlide> slides;
    // BM_SlidePicture picks from these eleven by index, 0 to 10, so its DenseRange has to change
    // whenever this list grows or shrinks.
    for (const char* id : {"smeny", "ukoly", "kalendar", "meetingy", "chaty", "ai", "organizace", "soubory", "lokace",
                           "schvalovani", "storyboard"})
        slides.push_back({id, id, std::nullopt, "sparkles"});
    m.applySlides(slides);
}

// The process on two cores while it lives (the carousel's target is for two):
// every thread's affinity and Qt's pool, which the raster engine draws on.
class TwoCores {
public:
    TwoCores() {
        sched_getaffinity(0, sizeof before_, &before_);
        CPU_ZERO(&two_);
        // Takes the first two cores the process may already use, not simply 0 and 1: with 2, 5 and
        // 7 allowed, it picks 2 and 5. If only one is allowed, the set holds just that one.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &two_);
                ++taken;
            }
        // Threads started later inherit the mask of the thread that starts them, so pinning those
        // alive now also covers their later children.
        apply(two_);
        // Read before the limit is lowered, since the destructor puts this value back.
        threads_ = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(2);
    }
    ~TwoCores() {
        apply(before_);
        QThreadPool::globalInstance()->setMaxThreadCount(threads_);
    }
    // A copy would restore the affinity and the pool a second time, possibly while the first
    // object still needs them held.
    TwoCores(const TwoCores&) = delete;
    TwoCores& operator=(const TwoCores&) = delete;

private:
    static void apply(const cpu_set_t& set) {
        // On Linux sched_setaffinity acts on a single thread, so each one is set in turn; this
        // directory has one entry per thread, named by its id.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
    }
    cpu_set_t before_{}, two_{};
    int threads_ = 0;
};

void BM_CarouselTransition(benchmark::State& state) {
    // Declared first so that it is destroyed last: the model and the widget live wholly within the
    // two-core limit.
    TwoCores cores;
    // The image loader answers at once with a null image, so no file or network access reaches the
    // frame times.
    ShowcaseModel model([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    ShowcaseWidget widget(model);
    model.setObserver([&](ShowcaseField f) { widget.modelChanged(f); });
    model.setLandscape(true);
    showcaseBenchFill(model);
    const QSize size(1920, 1080);
    widget.resize(size);
    double now = 0;
    // The widget reads this variable through the reference, so time moves only when the loop moves
    // it. However long a frame takes to draw, the next one is exactly 1/60 s later.
    widget.setClock([&] { return now; });
    widget.show();
    // Fonts and symbols load on first use: one round through the slides before timing.
    for (std::size_t i = 0; i < model.slides().size(); ++i) {
        now += kSlideSeconds;
        widget.tick();
        benchmark::DoNotOptimize(widget.render(size).constBits());
    }
    std::vector<double> ours, afresh;
    int frame = 0;
    for (auto _ : state) {
        now += 1.0 / 60;
        // A new slide every 0.5 s, so most frames are within or near a cross-fade.
        if (++frame % 30 == 0) {
            // Jumps over the slide's whole display time so that the tick finds a change due. It
            // comes before t0, so the tick itself is not in the frame time. Over 240 frames this
            // happens eight times, at frames 30, 60 and so on up to 240.
            now += kSlideSeconds;
            widget.tick();
        }
        auto t0 = std::chrono::steady_clock::now();
        QImage shot = widget.render(size);
        benchmark::DoNotOptimize(shot.constBits());
        auto t1 = std::chrono::steady_clock::now();
        // The same frame with the slides drawn again rather than taken from their pictures.
        QImage again(size, QImage::Format_ARGB32_Premultiplied);
        // The image's creation and this fill fall between t1 and t2, so they count towards the
        // afresh time, as a full frame needs its background too.
        again.fill(QColor(18, 18, 20));
        {
            QPainter p(&again);
            p.setRenderHint(QPainter::Antialiasing);
            const ShowcaseLayout l = showcaseLayout(model, widget.carousel(), QSizeF(size));
            const auto& c = widget.carousel();
            // Progress of the cross-fade, held to 0..1: halfway through kSlideChangeSeconds it is
            // 0.5, and long after the change it stays at 1.
            const double t = std::clamp((now - c.changedAt()) / kSlideChangeSeconds, 0.0, 1.0);
            for (int idx : {c.previousIndex(), c.index()}) {
                // A negative index means there is no slide to draw. Once the fade is complete the
                // previous slide would have opacity 0, so it is skipped and only the current one
                // costs time.
                if (idx < 0 || (idx == c.previousIndex() && t >= 1)) continue;
                p.save();
                // The previous slide is drawn first and the current one over it: at t = 0.25 they
                // have opacities 0.75 and 0.25.
                p.setOpacity(idx == c.index() ? t : 1 - t);
                // Moving before scaling keeps the corner in widget coordinates; the other way
                // round, the offset would be scaled as well.
                p.translate(l.slide.topLeft());
                p.scale(l.scale, l.scale);
                SlidePainter sp(p, &again, model.dark());
                paintShowcaseSlide(sp, model.slides()[static_cast<std::size_t>(idx)].id, model);
                p.restore();
            }
        }
        benchmark::DoNotOptimize(again.constBits());
        auto t2 = std::chrono::steady_clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        afresh.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    state.counters["p50_ms"] = showcaseBenchPercentile(ours, 0.5);
    state.counters["p99_ms"] = showcaseBenchPercentile(ours, 0.99);
    state.counters["max_ms"] = showcaseBenchPercentile(ours, 1.0);
    state.counters["afresh_p50_ms"] = showcaseBenchPercentile(afresh, 0.5);
    state.counters["afresh_p99_ms"] = showcaseBenchPercentile(afresh, 0.99);
    // Below 1 means that the kept pictures are faster. Each p99 is picked from its own sorted
    // list, so the two may come from different frames.
    state.counters["ratio"] = showcaseBenchPercentile(ours, 0.99) / showcaseBenchPercentile(afresh, 0.99);
    state.SetLabel("ours / the slides drawn afresh, p99 frame time, " +
                   tarn::bench::verdict(showcaseBenchPercentile(ours, 0.99), showcaseBenchPercentile(afresh, 0.99),
                                        tarn::bench::Better::Lower));
    state.counters["cores"] = 2;
    state.counters["load"] = tarn::bench::machineLoad();
}
// The fixed count sets how many slide changes are seen and which sample p99 picks, so results
// compare only between runs with the same count.
BENCHMARK(BM_CarouselTransition)->Unit(benchmark::kMillisecond)->Iterations(240);

// One slide's picture as a slide change draws it (landscape, 600 × 440 at scale 1).
void BM_SlidePicture(benchmark::State& state) {
    ShowcaseModel model([](const std::string&, std::function<void(const QImage&)> done) { done(QImage()); });
    model.setLandscape(true);
    showcaseBenchFill(model);
    const std::string id = model.slides()[static_cast<std::size_t>(state.range(0))].id;
    for (auto _ : state) {
        QImage img = renderShowcaseSlide(id, model, 1);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetLabel(id);
}
BENCHMARK(BM_SlidePicture)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CoverMeshBesideCairo(benchmark::State& state) {
    constexpr int kW = 1280, kH = 720;
    // Computed once from a fixed argument, so both rasterisers draw the same points in every
    // iteration.
    const auto pts = coverMeshPoints(12.4);
    const std::array<tarn::paint::MeshColor, 9> colors{{{1, 0.42f, 0.24f, 1},
                                                        {1, 0.70f, 0.28f, 1},
                                                        {0.48f, 0.18f, 0.56f, 1},
                                                        {1, 0.18f, 0.33f, 1},
                                                        {1, 0.42f, 0.24f, 1},
                                                        {1, 0.70f, 0.28f, 1},
                                                        {0.48f, 0.18f, 0.56f, 1},
                                                        {1, 0.18f, 0.33f, 1},
                                                        {1, 0.42f, 0.24f, 1}}};
    tarn::paint::MeshGradient mesh;
    // Our mesh takes the points as they are, while cairo's path below needs them multiplied by the
    // pixel size.
    for (std::size_t i = 0; i < 9; ++i) mesh.points[i] = {pts[i].x, pts[i].y};
    mesh.colors = colors;
    mesh.smoothsColors = false;
    std::vector<std::uint32_t> ourPixels(static_cast<std::size_t>(kW) * kH);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    // The same four patches with straight edges and the corner colours: bilinear inside, as ours.
    cairo_pattern_t* pattern = cairo_pattern_create_mesh();
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
            // Corners run around the patch, not row by row, or its edges would cross. For row 0,
            // column 1 they are 1, 2, 5, 4 in the 3 × 3 grid.
            const int corners[4] = {row * 3 + col, row * 3 + col + 1, (row + 1) * 3 + col + 1, (row + 1) * 3 + col};
            cairo_mesh_pattern_begin_patch(pattern);
            for (int k = 0; k < 4; ++k) {
                const auto& p = pts[static_cast<std::size_t>(corners[k])];
                if (k == 0)
                    cairo_mesh_pattern_move_to(pattern, p.x * kW, p.y * kH);
                else
                    cairo_mesh_pattern_line_to(pattern, p.x * kW, p.y * kH);
            }
            for (int k = 0; k < 4; ++k) {
                // Cairo numbers the corners in the order the path visited them, so the same array
                // gives each corner the colour of its own point.
                const auto& c = colors[static_cast<std::size_t>(corners[k])];
                cairo_mesh_pattern_set_corner_color_rgba(pattern, static_cast<unsigned>(k), c.r, c.g, c.b, c.a);
            }
            // Only three lines were drawn; ending the patch closes the fourth side with a straight
            // line back to the first point.
            cairo_mesh_pattern_end_patch(pattern);
        }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        tarn::paint::rasterizeMeshGradient(mesh, ourPixels.data(), kW, kH, kW);
        benchmark::DoNotOptimize(ourPixels.data());
        auto t1 = std::chrono::steady_clock::now();
        cairo_set_source(cr, pattern);
        // All the colours are opaque, so each paint replaces the one before it and the surface
        // needs no clearing between rounds.
        cairo_paint(cr);
        // Completes any pending drawing before the pixels are read, and does so within cairo's
        // timed span.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
        theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["cairo_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.SetLabel("ours / cairo's mesh pattern, time, " +
                   tarn::bench::verdict(ours, theirs, tarn::bench::Better::Lower));
}
BENCHMARK(BM_CoverMeshBesideCairo)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which chooses its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
