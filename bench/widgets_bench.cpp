// The desktop widgets:
//  - the full sample snapshot decoded strictly and its timeline built, beside
//    nlohmann's plain parse of the same text (the floor any reader pays);
//    ratio = ours / the plain parse;
//  - every kind in every size and every shared piece drawn, beside the same
//    images filled with the same texts by bare QPainter calls (no layout);
//    ratio = ours / bare. The CPU of one pass is the "cpu_ms" counter;
//  - each widget's view model on a crowded day, beside one plain pass over
//    the same lists; ratio = ours / plain;
//  - the ten widgets redrawn at their largest size on a crowded day, beside
//    bare QPainter drawing the very texts each face drew at their places;
//    "cpu_ms_per_widget" against the 10 ms target, ratio = ours / bare;
//  - the widget host's resident memory idle with six widgets shown, beside
//    a bare Qt program showing six frameless windows; ratio = host / bare;
//  - a snapshot file whose notice title has 50 million characters (refused
//    unread: over the cap) or as many as the cap admits (cut as it is read)
//    read and its notifications faces drawn, beside the sample's file;
//    "huge_ms" against the 100 ms target, ratio = huge / sample.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_ratio.h"
#include "core/app_paths.h"
#include "core/json_fields.h"
#include "sp_bench_stats.h"
#include "widgethost/widget_bundle.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_host.h"
#include "widgethost/widget_models.h"
#include "widgethost/widget_timeline.h"
#include "widgethost/wq_faces.h"

namespace {

using namespace tarn::widgets;

// Passed as "now" wherever a snapshot, timeline or face needs one, in place of the real clock, so
// runs do not depend on when they are started.
const double kBenchNow = 1'750'000'000;

// The text is encoded once, outside the loop. Each iteration times both readers on it back to back
// and sums them separately; the library's own time column covers both together, so only the
// counters tell them apart.
void BM_SnapshotAndTimeline(benchmark::State& state) {
    const std::string text = encodeSnapshot(sampleSnapshot(kBenchNow));
    // One busy and one finished action, so that building the timeline has states to apply instead
    // of an empty map.
    const ActionStates states = {{"task:3", {ActionPhase::Busy, kBenchNow + 20, {}, {}}},
                                 {"task:1", {ActionPhase::Done, kBenchNow + 5, "progress", kBenchNow + 7300}}};
    double ours = 0, plain = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // The result is dereferenced unchecked, which relies on the decoder accepting what
        // encodeSnapshot has just written.
        auto decoded = decodeSnapshot(text);
        Timeline t = buildTimeline(*decoded, states, kBenchNow);
        entries = t.entries.size();
        benchmark::DoNotOptimize(t);
        auto t1 = std::chrono::steady_clock::now();
        auto dom = tarn::json::parseJson(text);
        benchmark::DoNotOptimize(dom);
        // decoded, t and dom live to the end of the loop body, past this reading, so freeing them
        // counts towards neither side.
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["entries"] = double(entries);
    state.counters["bytes"] = double(text.size());
    state.counters["ours_us"] = ours / double(state.iterations()) * 1e6;
    state.counters["ratio"] = ours / plain;
    state.SetLabel("ours / nlohmann's plain parse, time, " +
                   tarn::bench::verdict(ours, plain, tarn::bench::Better::Lower));
}
BENCHMARK(BM_SnapshotAndTimeline)->Unit(benchmark::kMicrosecond);

struct FaceJob {
    WidgetFace face;
    TarnSize size;
};

// Widget faces appear once per size they offer, shared pieces once at Large. Faces are copied into
// the jobs, so the list does not depend on the lifetime of what the lookups return.
std::vector<FaceJob> allFaces() {
    std::vector<FaceJob> jobs;
    for (const auto& f : widgetFaces())
        for (TarnSize s : offeredSizes(f.sizes)) jobs.push_back({f, s});
    for (const auto& name : pieceNames()) jobs.push_back({*pieceFace(name), TarnSize::Large});
    return jobs;
}

// Measures CPU time rather than wall time, so waiting for the processor does not count. The job
// list and the entry are prepared before the loop.
void BM_RenderEveryFace(benchmark::State& state) {
    const auto jobs = allFaces();
    const TarnEntry entry = placeholderEntry(kBenchNow);
    const TarnInk ink{RenderingMode::FullColor, ColorScheme::Dark};
    double cpu = 0, bare = 0;
    for (auto _ : state) {
        const double c0 = tarn::bench::processCpuSeconds();
        for (const auto& j : jobs) benchmark::DoNotOptimize(renderFace(j.face, j.size, entry, ink));
        // This one reading ends our share and starts the bare one, so no work falls between the
        // two.
        const double c1 = tarn::bench::processCpuSeconds();
        for (const auto& j : jobs) {
            const FaceSize fs = faceSize(j.size);
            QImage img(fs.width, fs.height, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::black);
            // Declared after the image and therefore destroyed before it; a painter must not
            // outlive the device it paints on.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::white);
            p.drawText(QRectF(17, 17, fs.width - 34, 22), j.face.name.c_str());
            // The row number is the item's address distance from the first item, which needs
            // contiguous storage. Titles land at y = 50, 70, 90 and so on; with no tasks the body
            // never runs, so items[0] is not touched.
            for (const auto& t : entry.snapshot->tasks.items)
                p.drawText(QRectF(17, 50 + 20 * double(&t - &entry.snapshot->tasks.items[0]), fs.width - 34, 20),
                           QString::fromStdString(t.title));
        }
        bare += tarn::bench::processCpuSeconds() - c1;
        cpu += c1 - c0;
    }
    state.counters["faces"] = double(jobs.size());
    state.counters["cpu_ms"] = cpu / double(state.iterations()) * 1000;
    // The floor on the divisor avoids dividing by zero if the CPU clock did not advance during the
    // bare pass.
    state.counters["ratio"] = cpu / std::max(bare, 1e-9);
    state.SetLabel("ours / bare QPainter calls, CPU, " + tarn::bench::verdict(cpu, bare, tarn::bench::Better::Lower));
}
BENCHMARK(BM_RenderEveryFace)->Unit(benchmark::kMillisecond)->Iterations(10);

// What every widget computes before drawing, on one entry.
std::size_t viewModels(const TarnEntry& e) {
    // The sum n has no meaning of its own. It adds up text lengths and has_value() results (0 or
    // 1) so that each computed value is used and the compiler cannot drop the call.
    const TarnSnapshot& s = *e.snapshot;
    const WText w(s.lang);
    const double now = e.date;
    std::size_t n = 0;
    for (const auto& t : s.tasks.items) n += taskDueText(t, w, now).size() + taskDueColor(t, now).has_value();
    auto shifts = upcomingShifts(s, now);
    // Loops by index because the section title is computed from the whole list and a position, not
    // from one shift alone. The agenda rows below work the same way.
    for (std::size_t i = 0; i < shifts.items.size(); ++i)
        n += shiftInfoLine(*shifts.items[i], w, now).size() + shiftSectionTitle(shifts.items, i, w, now).has_value();
    n += shiftsTint(e, TarnSize::Small).has_value();
    auto meetings = upcomingMeetings(s, now);
    for (const auto* m : meetings.items) n += meetingInfoLine(*m, w, now).size();
    n += meetingsTint(e, TarnSize::Small).has_value();
    auto rows = agendaRows(s, now, 0, 7);
    for (std::size_t i = 0; i < rows.size(); ++i)
        n += agendaTime(*rows[i].event, w, rows[i].day, true).size() + agendaHeading(rows, i, w, now).has_value();
    n += currentNotices(e).size() + notificationsTint(e, TarnSize::Small).has_value();
    for (const auto& c : s.chats.items) n += chatTimeText(c, w, now).size() + unreadBadgeText(c.unread).size();
    for (const auto& f : s.finance.items) n += financeStatusLine(f, w, now).size();
    n += monthBarHeights(s.finance.months).size();
    for (const auto* p : listedProjects(s)) n += w.shootLine(*p, now).size();
    for (const auto* d : upcomingShootDays(s, now)) n += shootFullLine(*d, w, now).size();
    // The organisation part is optional; plainPass skips it under the same condition, so both
    // sides see the same data.
    if (s.org) n += orgTodayItems(*s.org, now).size() + orgCounters(*s.org, w, TarnSize::Large).has_value();
    return n;
}

// The floor: one pass over the same lists, touching each item's texts.
std::size_t plainPass(const TarnSnapshot& s) {
    // Walks the full lists, whereas viewModels goes through selections such as upcomingShifts for
    // several of them. Summing the sizes keeps the loops from being optimised away.
    std::size_t n = 0;
    for (const auto& t : s.tasks.items) n += t.title.size();
    for (const auto& t : s.shifts.items) n += t.title.size();
    for (const auto& t : s.meetings.items) n += t.title.size();
    for (const auto& t : s.events.items) n += t.title.size();
    for (const auto& t : s.notices) n += t.title.size();
    for (const auto& t : s.chats.items) n += t.name.size();
    for (const auto& t : s.finance.items) n += t.title.size();
    for (const auto& t : s.projects.items) n += t.id.size();
    for (const auto& t : s.shoot.items) n += t.date.size();
    if (s.org)
        for (const auto& t : s.org->items) n += t.title.size();
    return n;
}

// Both sides work on one entry built before the loop, so creating the crowded day is not part of
// either time.
void BM_ViewModelsBusyDay(benchmark::State& state) {
    const TarnEntry entry{kBenchNow, busyDaySnapshot(kBenchNow), false, {}};
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(viewModels(entry));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plainPass(*entry.snapshot));
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ours_us"] = ours / double(state.iterations()) * 1e6;
    // The bare pass can be short enough to measure as zero, hence the tiny lower bound on the
    // divisor.
    state.counters["ratio"] = ours / std::max(plain, 1e-12);
    state.SetLabel("ours / one plain pass, time, " + tarn::bench::verdict(ours, plain, tarn::bench::Better::Lower));
}
BENCHMARK(BM_ViewModelsBusyDay)->Unit(benchmark::kMicrosecond);

void BM_RedrawTenLargest(benchmark::State& state) {
    // The first entry is copied out of the temporary timeline, so it stays valid after that
    // timeline is gone.
    const TarnEntry entry = buildTimeline(busyDaySnapshot(kBenchNow), {}, kBenchNow).entries.front();
    const TarnInk ink{RenderingMode::FullColor, ColorScheme::Dark};
    const TarnSize largest = TarnSize::Wide;
    // Each face is rendered once, untimed, to record the texts it drew and their boxes. The bare
    // pass replays these recordings, so it pays for drawing the same words but not for deciding
    // what goes where.
    std::vector<std::vector<DrawnText>> texts;
    for (const auto& f : widgetFaces()) texts.push_back(renderFace(f, largest, entry, ink).texts);
    const FaceSize fs = faceSize(largest);
    double cpu = 0, bare = 0;
    for (auto _ : state) {
        const double c0 = tarn::bench::processCpuSeconds();
        for (const auto& f : widgetFaces()) benchmark::DoNotOptimize(renderFace(f, largest, entry, ink));
        const double c1 = tarn::bench::processCpuSeconds();
        // One fresh image per face, filled and drawn on as in BM_RenderEveryFace, so allocation
        // and clearing count on the bare side too.
        for (const auto& faceTexts : texts) {
            QImage img(fs.width, fs.height, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::black);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::white);
            for (const auto& t : faceTexts) p.drawText(t.box, QString::fromStdString(t.text));
        }
        bare += tarn::bench::processCpuSeconds() - c1;
        cpu += c1 - c0;
    }
    // The divisor 10.0 is the number of widget faces and has to follow widgetFaces() if that list
    // changes. For example, 0.5 s of CPU over 10 iterations gives 0.5 / 10 / 10 * 1000 = 5 ms per
    // widget.
    const double perWidget = cpu / double(state.iterations()) / 10.0 * 1000;
    state.counters["cpu_ms_per_widget"] = perWidget;
    state.counters["target_ms"] = 10;
    state.counters["ratio"] = cpu / std::max(bare, 1e-9);
    state.SetLabel("ours / bare QPainter calls, CPU, " + tarn::bench::verdict(cpu, bare, tarn::bench::Better::Lower));
}
BENCHMARK(BM_RedrawTenLargest)->Unit(benchmark::kMillisecond)->Iterations(10);

// The shared folder's snapshot holds a notice title of state.range(0)
// characters: read as the host reads it and the notifications faces drawn,
// beside the sample's own file.
void BM_HugeTitle(benchmark::State& state) {
    // loadTimeline is given no path, so the text to be measured has to lie in this file. Each pass
    // overwrites it, and the end of the benchmark removes it.
    const auto file = *sharedContainer() / std::string(kSnapshotFile);
    tarn::Json doc = *tarn::json::parseJson(encodeSnapshot(sampleSnapshot(kBenchNow)));
    // The sample is dumped again from the parsed document, so the two texts come from the same
    // writer and differ only in the one title.
    const std::string sampleText = tarn::json::dumpJson(doc);
    // 'W' takes one byte and needs no escaping in JSON, so the argument is also the title's size
    // in bytes. The second registered argument stays 16 KiB below the cap to leave room for the
    // rest of the document.
    doc["notices"][0]["title"] = std::string(static_cast<std::size_t>(state.range(0)), 'W');
    const std::string hugeText = tarn::json::dumpJson(doc);
    // Releases the tree with the huge title before timing starts; only the two texts are needed
    // from here on.
    doc = tarn::Json();
    const TarnInk ink{RenderingMode::FullColor, ColorScheme::Dark};
    const WidgetFace& face = *widgetFace("cz.tarn.app.widget.notifications");
    const SharedSnapshot lastGood = sampleSnapshot(kBenchNow);
    // Writes the file first and starts the clock afterwards, so the time covers loading and
    // drawing at three sizes but not the write.
    auto readAndDraw = [&](const std::string& text) {
        (void)tarn::writeFileAtomically(file, text);
        const auto t0 = std::chrono::steady_clock::now();
        const TarnEntry entry = loadTimeline(kBenchNow, lastGood).entries.front();
        for (TarnSize size : {TarnSize::Small, TarnSize::Medium, TarnSize::Large})
            benchmark::DoNotOptimize(renderFace(face, size, entry, ink));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double ours = 0, plain = 0;
    for (auto _ : state) {
        // The two files take turns within each iteration, so each load meets a file that has just
        // been replaced.
        ours += readAndDraw(hugeText);
        plain += readAndDraw(sampleText);
    }
    std::filesystem::remove(file);
    state.counters["huge_ms"] = ours / double(state.iterations()) * 1000;
    state.counters["target_ms"] = 100;
    state.counters["ratio"] = ours / std::max(plain, 1e-9);
    state.SetLabel("the huge file / the sample's, time, " +
                   tarn::bench::verdict(ours, plain, tarn::bench::Better::Lower));
}
// 50 million characters, and the longest title a file under the cap can hold.
BENCHMARK(BM_HugeTitle)
    ->Arg(50'000'000)
    ->Arg(static_cast<long>(kMaxSnapshotBytes) - 16 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Reads the resident size from Linux's /proc status file. In "VmRSS:   51200 kB" the number starts
// after the 6 characters of the label; atol skips the blanks and stops before the unit, giving
// 51200. Without such a line, as for a process that has already exited, the result is -1.
long widgetsRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A bare Qt program with six frameless windows of the host's medium size.
[[noreturn]] void bareSixWindows() {
    // QApplication keeps references to argc and argv, so both must live as long as it does. The
    // name is a writable array because argv holds non-const pointers.
    int argc = 1;
    char name[] = "bare";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Owns the windows for the whole event loop; a window destroyed earlier would no longer count
    // in the measured memory.
    std::vector<std::unique_ptr<QWidget>> windows;
    for (int i = 0; i < 6; ++i) {
        auto w = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        w->setFixedSize(364, 170);
        w->show();
        windows.push_back(std::move(w));
    }
    app.exec();
    // Leaves without running the exit handlers and static destructors that this forked child
    // inherited from the benchmark process.
    std::_Exit(0);
}

// Starts the real host and the bare program side by side, lets both settle, then reads their
// memory from outside.
void BM_HostIdleMemory(benchmark::State& state) {
    const std::string home = (tarn::AppPaths::temporary().value_or("/tmp") / "widgets-bench-home").string();
    std::filesystem::create_directories(home + "/config");
    std::vector<PlacedWidget> six;
    // Takes the first six kinds, alternating Medium and Small, and places them diagonally from
    // (40, 40) to (140, 140).
    for (int i = 0; i < 6; ++i)
        six.push_back({std::to_string(i), std::string(tarn::widgets::kWidgetKinds[std::size_t(i)]),
                       i % 2 ? TarnSize::Small : TarnSize::Medium, 40 + 20 * i, 40 + 20 * i});
    {
        // The enclosing block closes the stream, so the file is complete before the host starts.
        std::ofstream out(home + "/config/widgets.json");
        out << encodePlacedWidgets(six);
    }
    long host = 0, bare = 0;
    for (auto _ : state) {
        pid_t hostPid = fork();
        if (hostPid == 0) {
            // Set in the child only, after the fork, so the benchmark's own environment stays as
            // it was.
            setenv("TARN_HOME", home.c_str(), 1);
            execl(TARN_WIDGETS_PROGRAM, TARN_WIDGETS_PROGRAM, nullptr);
            // Reached only if execl fails, since a successful call replaces the process. 127 is
            // the shell's usual status for a command that could not be run.
            std::_Exit(127);
        }
        pid_t barePid = fork();
        if (barePid == 0) bareSixWindows();
        // One wait serves both programs, so they have had nearly the same time to start and become
        // idle when they are read.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        host = widgetsRssKiB(hostPid);
        bare = widgetsRssKiB(barePid);
        kill(hostPid, SIGTERM);
        kill(barePid, SIGTERM);
        // Collects the ended children; without this they would remain as zombies while the
        // benchmark runs.
        waitpid(hostPid, nullptr, 0);
        waitpid(barePid, nullptr, 0);
    }
    state.counters["host_MiB"] = double(host) / 1024.0;
    state.counters["bare_MiB"] = double(bare) / 1024.0;
    state.counters["ratio"] = double(host) / double(std::max(bare, 1L));
    state.SetLabel("the widget host / a bare Qt program, resident memory, " +
                   tarn::bench::verdict(double(host), double(bare), tarn::bench::Better::Lower));
}
// A single iteration, because host and bare are overwritten on each pass rather than summed, and
// each pass costs the four-second wait.
BENCHMARK(BM_HostIdleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The final 0 keeps a platform already chosen in the environment. The host started by
    // BM_HostIdleMemory inherits the setting as well.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Runs before QApplication is created, so the benchmark flags are taken out of argv before Qt
    // reads it.
    benchmark::Initialize(&argc, argv);
    {
        // Drawing text and creating widgets need a live application object. The block destroys it
        // before the benchmark library shuts down.
        QApplication app(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
