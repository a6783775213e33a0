// Laying out a screen of about 1,000 views (a row of 10 columns of 10 rows
// of 9 items), beside Qt's own layouts (a QBoxLayout tree with the same
// shape) doing the same work in the same run.
//   full pass: the window's size changes (2000×800 ↔ 2100×900), every frame moves;
//   one child: one item's width changes, the window stays.
// ref_over_ours = Qt's time / ours (above 1: ours is faster); one_vs_full =
// our full pass / our one-child pass (above 1: the change is cheaper).
#include <QApplication>
#include <QBoxLayout>
#include <QSpacerItem>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "ui/flex_layout.h"

namespace {

// Builds two trees of the same shape, one of FlexNodes and one of Qt layouts, and times each side
// by hand, because the library's own timer would cover both together. OurTree and QtTree each keep
// a root, which is given the window size, and a pointer to one chosen item, which the second
// benchmark resizes. Each timed iteration changes either the size or that item, so there is always
// something to lay out. The constants give 900 items in 100 rows, 10 columns and one root: 1,011
// nodes.
constexpr int kColumns = 10, kRows = 10, kItems = 9;

struct OurTree {
    // Owns the nodes; root and changed only point into it. The vector may move its pointers as it
    // grows, but the nodes stay where they are, so the references that make() hands out remain
    // valid.
    std::vector<std::unique_ptr<tarn::ui::FlexNode>> nodes;
    tarn::ui::FlexNode* root = nullptr;
    tarn::ui::FlexNode* changed = nullptr;

    tarn::ui::FlexNode& make(const tarn::ui::FlexStyle& s) {
        nodes.push_back(std::make_unique<tarn::ui::FlexNode>());
        nodes.back()->setStyle(s);
        return *nodes.back();
    }
    OurTree() {
        tarn::ui::FlexStyle row;
        row.direction = tarn::ui::FlexDirection::Row;
        root = &make(row);
        for (int c = 0; c < kColumns; ++c) {
            tarn::ui::FlexStyle column; // equal columns, as with stretch factors
            column.grow = 1;
            column.basis = 0;
            auto& col = make(column);
            root->insertChild(col, c);
            for (int r = 0; r < kRows; ++r) {
                tarn::ui::FlexStyle line = row;
                line.grow = 1;
                line.basis = 0;
                auto& ln = make(line);
                col.insertChild(ln, r);
                for (int i = 0; i < kItems; ++i) {
                    tarn::ui::FlexStyle item;
                    item.width = 20;
                    item.height = 10;
                    item.grow = 1;
                    auto& it = make(item);
                    ln.insertChild(it, i);
                    // The fifth of nine items in the sixth row of the sixth column. QtTree picks
                    // the same position, so both sides change the same view.
                    if (c == 5 && r == 5 && i == 4) changed = &it;
                }
            }
        }
    }
};

struct QtTree {
    QHBoxLayout* root = new QHBoxLayout();
    QSpacerItem* changed = nullptr;
    std::vector<QLayout*> changedChain; // the changed item's layout up to the root

    QtTree() {
        root->setContentsMargins(0, 0, 0, 0);
        root->setSpacing(0);
        for (int c = 0; c < kColumns; ++c) {
            auto* col = new QVBoxLayout();
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            root->addLayout(col, 1);
            for (int r = 0; r < kRows; ++r) {
                auto* line = new QHBoxLayout();
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(0);
                col->addLayout(line, 1);
                for (int i = 0; i < kItems; ++i) {
                    auto* item = new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Expanding);
                    line->addItem(item);
                    if (c == 5 && r == 5 && i == 4) {
                        changed = item;
                        changedChain = {line, col, root};
                    }
                }
            }
        }
    }
    // The root has no parent widget to delete it. Deleting it also deletes the nested layouts and
    // spacers, which addLayout() and addItem() handed over.
    ~QtTree() { delete root; }
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_FullPass1000Views(benchmark::State& state) {
    OurTree ours;
    QtTree qt;
    double ourTime = 0, qtTime = 0;
    // The first iteration switches to 2100×900: a column is then 210 wide rather than 200, and a
    // row 90 high rather than 80.
    int width = 2000, height = 800;
    for (auto _ : state) {
        // Every column and every row changes by whole pixels, for Qt too.
        width = width == 2000 ? 2100 : 2000;
        height = height == 800 ? 900 : 800;
        auto t0 = Clock::now();
        ours.root->calculateLayout(width, height);
        auto t1 = Clock::now();
        qt.root->setGeometry(QRect(0, 0, width, height));
        auto t2 = Clock::now();
        ourTime += seconds(t1 - t0);
        qtTime += seconds(t2 - t1);
        benchmark::DoNotOptimize(ours.changed->frame());
    }
    state.counters["ours_us"] = ourTime / double(state.iterations()) * 1e6;
    state.counters["qt_us"] = qtTime / double(state.iterations()) * 1e6;
    state.counters["ref_over_ours"] = ourTime > 0 ? qtTime / ourTime : 0;
    state.SetLabel("QBoxLayout's time / ours, " + tarn::bench::verdict(ourTime, qtTime, tarn::bench::Better::Lower));
}

void BM_OneChildRelayout1000Views(benchmark::State& state) {
    OurTree ours;
    QtTree qt;
    ours.root->calculateLayout(2000, 800);
    qt.root->setGeometry(QRect(0, 0, 2000, 800));
    // Our full pass on the same tree, for one_vs_full.
    double fullTime = 0;
    int fullRuns = 0;
    for (int w = 0; w < 200; ++w, ++fullRuns) {
        auto t0 = Clock::now();
        ours.root->calculateLayout(2000 + 100 * (w % 2), 800 + 100 * (w % 2));
        fullTime += seconds(Clock::now() - t0);
    }
    // The last of the 200 runs has w = 199 and leaves the tree at 2100×900. Going back to 2000×800
    // here keeps a window change out of the first timed iteration.
    ours.root->calculateLayout(2000, 800);
    double ourTime = 0, qtTime = 0;
    // Starts at the width OurTree gave the item, so the first iteration already makes a change, to
    // 30. The row's nine items then ask for 8 × 20 + 30 = 190, still within the column's 200.
    double itemWidth = 20;
    for (auto _ : state) {
        itemWidth = itemWidth == 20 ? 30 : 20;
        auto t0 = Clock::now();
        tarn::ui::FlexStyle s = ours.changed->style();
        s.width = itemWidth;
        ours.changed->setStyle(s);
        ours.root->calculateLayout(2000, 800);
        auto t1 = Clock::now();
        qt.changed->changeSize(int(itemWidth), 10, QSizePolicy::Expanding, QSizePolicy::Expanding);
        // changeSize() leaves the layouts' cached sizes alone, so each layout from the item's row
        // up to the root is marked dirty. Without that, Qt would see the same rectangle again and
        // skip the work.
        for (QLayout* l : qt.changedChain) l->invalidate();
        qt.root->setGeometry(QRect(0, 0, 2000, 800));
        auto t2 = Clock::now();
        ourTime += seconds(t1 - t0);
        qtTime += seconds(t2 - t1);
        benchmark::DoNotOptimize(ours.changed->frame());
    }
    const double ourOne = ourTime / double(state.iterations());
    state.counters["ours_us"] = ourOne * 1e6;
    state.counters["qt_us"] = qtTime / double(state.iterations()) * 1e6;
    state.counters["ref_over_ours"] = ourTime > 0 ? qtTime / ourTime : 0;
    state.SetLabel("QBoxLayout's time / ours, " + tarn::bench::verdict(ourTime, qtTime, tarn::bench::Better::Lower));
    // Mean full pass over mean one-child pass: 0.02 s for the 200 runs would be 100 µs each, and
    // against 10 µs for one child that gives 10.
    state.counters["one_vs_full"] = ourOne > 0 ? (fullTime / fullRuns) / ourOne : 0;
}

BENCHMARK(BM_FullPass1000Views)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChildRelayout1000Views)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv); // Qt's layouts ask the style for spacing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
