// Layout engine benchmarks, each figure beside its goal:
// - per-node cost of a full layout of generated trees of 1,000, 10,000 and
//   100,000 nodes (goal: at most 500 ns per node at every size, and flat: the
//   100,000-node figure at most 1.3 x the 1,000-node one). Printed first, quiet
//   and with one spinning process per core: the sizes take turns in short
//   blocks, each figure is a median with its 95 % interval, and the flatness is
//   the median of the blocks' ratios. Then google-benchmark's mean and best wall
//   time, and the thread's CPU time, per size;
// - a window of 1,000 elements (a column of rows of columns of labels): one full
//   layout pass (goal: well under 2 ms) and the relayout after one label's text
//   changes, with how many elements it recomputed, measured and arranged;
// - a 100 x 100 grid, and the relayout after an AddChild deep in a 10,000-node tree.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchMachine.h"
#include "Ratio.h"
#include "TavixCanvas/CSSLayout.h"
#include "Timing.h"
#include "WorkDone.h"

namespace {

namespace css = TavixCanvas::CSSLayout;
using css::Dimension;

long g_arranged = 0;
long g_measured = 0;

// A leaf with fixed content (a label's text) that counts what the engine asks of it.
class Leaf : public css::Element {
public:
    Leaf(float w, float h) : w_(w), h_(h) { }
    css::Size2D<float> MeasureOwnContent(std::optional<float>, const css::LayoutContext&) override
    {
        ++g_measured;
        return {w_, h_};
    }
    void Arrange(const css::Rect2D<float>& rect, const css::LayoutContext& ctx) override
    {
        ++g_arranged;
        css::Element::Arrange(rect, ctx);
    }
    void SetText(float w)
    {
        w_ = w;
        MarkContentChanged();
    }

private:
    float w_;
    float h_;
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// On a busy machine the wall time of a long layout also counts the time the
// thread waited for a core; its CPU time does not.
using tavix_bench::ThreadCpuSeconds;

int SumRecomputes(const css::Element& e)
{
    const auto lc = e.CachedLayout();
    int sum = lc ? lc->recomputeCount : 0;
    for (const auto& c : e.Children()) {
        sum += SumRecomputes(*c);
    }
    return sum;
}

// Containers whose own layout was computed again since `before` (same order).
int CountRecomputed(const css::Element& e, const std::vector<int>& before, std::size_t& index)
{
    const auto lc = e.CachedLayout();
    int n = 0;
    if (lc) {
        n += lc->recomputeCount != before[index] ? 1 : 0;
        ++index;
    }
    for (const auto& c : e.Children()) {
        n += CountRecomputed(*c, before, index);
    }
    return n;
}

void CollectRecomputes(const css::Element& e, std::vector<int>& out)
{
    if (const auto lc = e.CachedLayout()) {
        out.push_back(lc->recomputeCount);
    }
    for (const auto& c : e.Children()) {
        CollectRecomputes(*c, out);
    }
}

// ----- generated trees

struct Tree {
    std::shared_ptr<css::Element> root;
    std::shared_ptr<css::Element> deepest; // the last container created
    int nodes = 0;
    int depth = 0;
};

std::shared_ptr<css::Element> MakeContainer(int level)
{
    auto e = std::make_shared<Leaf>(0.0f, 0.0f);
    e->SetDisplay(css::Display::Flex)
        .SetFlexDirection(level % 2 == 0 ? css::FlexDirection::Column : css::FlexDirection::Row)
        .SetGap(2, 2)
        .SetAlignItems(level % 3 == 0 ? css::AlignItems::Stretch : css::AlignItems::Center)
        .SetPadding(css::Edges<Dimension>::All(Dimension::Px(1)));
    return e;
}

// Ends the benchmark unless the layout placed the tree: the root has the
// size it was given and the last container made (if known) has a layout.
void RequireLaidOut(const Tree& t, float width, float height)
{
    const auto& rect = t.root->ComputedRect();
    tavix_bench::Require(rect.width == width && rect.height == height && (!t.deepest || t.deepest->CachedLayout()),
                         "a tree of " + std::to_string(t.nodes) + " nodes was not laid out");
}

// Nested flex rows and columns, filled breadth-first: each container holds up to
// `fanout` children, one in three of them containers.
Tree MakeFlexTree(int nodes, int fanout = 8)
{
    Tree t;
    t.root = MakeContainer(0);
    t.nodes = 1;
    std::deque<std::pair<std::shared_ptr<css::Element>, int>> open{{t.root, 0}};
    int serial = 0;
    while (t.nodes < nodes && !open.empty()) {
        auto [parent, level] = open.front();
        open.pop_front();
        for (int i = 0; i < fanout && t.nodes < nodes; ++i, ++serial) {
            std::shared_ptr<css::Element> child;
            if (i % 3 == 0) {
                child = MakeContainer(level + 1);
                open.emplace_back(child, level + 1);
                t.deepest = child;
                t.depth = std::max(t.depth, level + 1);
            } else {
                child = std::make_shared<Leaf>(10.0f + static_cast<float>(serial % 40),
                                               8.0f + static_cast<float>(serial % 13));
            }
            if (serial % 2 == 0) {
                child->SetFlexGrow(1.0f);
            }
            if (serial % 5 == 0) {
                child->SetMargin(css::Edges<Dimension>::All(Dimension::Px(3)));
            }
            parent->AddChild(child);
            ++t.nodes;
        }
    }
    return t;
}

// Full layout of a freshly built tree, per node. Goal: at most 500 ns per node
// whatever the size of the tree.
void BM_FullLayoutPerNode(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    double total = 0.0;
    double best = 1e30;
    double cpu = 0.0;
    for (auto _ : state) {
        Tree t = MakeFlexTree(nodes);
        const double cpuStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        t.root->LayoutAt(1920.0f, 1080.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        cpu += ThreadCpuSeconds() - cpuStart;
        RequireLaidOut(t, 1920.0f, 1080.0f);
        state.SetIterationTime(s);
        total += s;
        best = std::min(best, s);
    }
    const double perNode = 1e9 / static_cast<double>(nodes);
    state.counters["nodes"] = nodes;
    state.counters["ns_per_node"] = total * perNode / static_cast<double>(state.iterations());
    state.counters["cpu_ns_per_node"] = cpu * perNode / static_cast<double>(state.iterations());
    state.counters["best_ns_per_node"] = best * perNode;
    state.counters["goal_ns_per_node"] = 500;
}
BENCHMARK(BM_FullLayoutPerNode)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ----- per-node cost, quiet and busy, in ratio form

// Wall and thread CPU seconds per node of single layouts.
struct SizeSamples {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Wall seconds per node of `runs` full layouts of fresh trees of `nodes` nodes
// (the trees built outside the timed part); every run's figures go to `samples`.
double LayoutSecondsPerNode(int nodes, int runs, SizeSamples& samples)
{
    double sum = 0.0;
    for (int i = 0; i < runs; ++i) {
        Tree t = MakeFlexTree(nodes);
        const double cpuStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        t.root->LayoutAt(1920.0f, 1080.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start) / static_cast<double>(nodes);
        samples.cpu.push_back((ThreadCpuSeconds() - cpuStart) / static_cast<double>(nodes));
        RequireLaidOut(t, 1920.0f, 1080.0f);
        samples.wall.push_back(s);
        sum += s;
    }
    return sum / static_cast<double>(runs);
}

struct PerNodeFigures {
    SizeSamples small, medium, large; // per node: 1k, 10k, 100k
    tavix_bench::RatioResult flatLarge; // 100k over 1k, per block
    tavix_bench::RatioResult flatMedium; // 10k over 1k, per block
};

// The three sizes in turns: each block lays out one 100k tree, three 10k trees
// and thirty 1k trees (about the same time each), the first to go changing.
PerNodeFigures MeasurePerNode(int blocks)
{
    PerNodeFigures f;
    for (int b = 0; b < blocks; ++b) {
        double s = 0.0, m = 0.0, l = 0.0;
        for (int k = 0; k < 3; ++k) {
            switch ((b + k) % 3) {
            case 0: s = LayoutSecondsPerNode(1000, 30, f.small); break;
            case 1: m = LayoutSecondsPerNode(10000, 3, f.medium); break;
            default: l = LayoutSecondsPerNode(100000, 1, f.large); break;
            }
        }
        f.flatLarge.ratios.push_back(l / s);
        f.flatMedium.ratios.push_back(m / s);
    }
    tavix_bench::Summarise(f.flatLarge);
    tavix_bench::Summarise(f.flatMedium);
    return f;
}

void PrintPerNode(const char* label, const PerNodeFigures& f, const std::string& load)
{
    using tavix_bench::Goal;
    const struct {
        const char* name;
        const SizeSamples& samples;
    } sizes[] = {{"1,000", f.small}, {"10,000", f.medium}, {"100,000", f.large}};
    std::printf("%s (%s):\n", label, load.c_str());
    for (const auto& size : sizes) {
        const tavix_bench::RatioResult r = tavix_bench::SummariseSamples(size.samples.wall);
        std::printf("  %7s nodes: median %6.1f ns per node  95%% [%.1f, %.1f] over %zu layouts  (goal <= 500: %s);"
                    " CPU %.1f\n",
                    size.name, r.median * 1e9, r.low * 1e9, r.high * 1e9, r.ratios.size(),
                    tavix_bench::Verdict(r, 500e-9, Goal::AtMost), tavix_bench::MedianOf(size.samples.cpu) * 1e9);
    }
    std::printf("  per node, 100,000 over 1,000 nodes: median %.3fx  95%% [%.3f, %.3f] over %zu blocks  (goal <= "
                "1.30x: %s)\n",
                f.flatLarge.median, f.flatLarge.low, f.flatLarge.high, f.flatLarge.ratios.size(),
                tavix_bench::Verdict(f.flatLarge, 1.3, Goal::AtMost));
    std::printf("  per node,  10,000 over 1,000 nodes: median %.3fx  95%% [%.3f, %.3f] over %zu blocks\n",
                f.flatMedium.median, f.flatMedium.low, f.flatMedium.high, f.flatMedium.ratios.size());
}

// The per-node figures quiet, then busy (one spinning process per core). Wall
// time is the figure; the thread's CPU time beside it leaves out the time a
// busy machine kept the thread waiting for a core.
void PerNodeReport()
{
    constexpr int kBlocks = 15;
    std::printf("Full layout of generated flex trees, wall time per node; sizes in turns, %d blocks\n", kBlocks);
    const PerNodeFigures quiet = MeasurePerNode(kBlocks);
    PrintPerNode("quiet", quiet, tavix_bench::MachineLoad());
    PerNodeFigures busy;
    std::string busyLoad;
    std::size_t spinners = 0;
    {
        tavix_bench::BusyMachine machine;
        spinners = machine.Count();
        busy = MeasurePerNode(kBlocks);
        busyLoad = tavix_bench::MachineLoad();
    }
    char label[64];
    std::snprintf(label, sizeof label, "busy, %zu spinning processes", spinners);
    PrintPerNode(label, busy, busyLoad);
    std::printf("\n");
    std::fflush(stdout);
}

// ----- a window of 1,000 elements

struct Window {
    std::shared_ptr<css::Element> root;
    std::vector<std::shared_ptr<Leaf>> labels;
    int elements = 0;
};

// A column of 10 rows, each of 10 columns of 9 labels: 1,011 elements.
Window MakeWindow()
{
    Window w;
    w.root = MakeContainer(0);
    w.elements = 1;
    for (int r = 0; r < 10; ++r) {
        auto row = MakeContainer(1);
        w.root->AddChild(row);
        ++w.elements;
        for (int c = 0; c < 10; ++c) {
            auto column = MakeContainer(2);
            if (c == 9) {
                column->SetFlexGrow(1);
            }
            row->AddChild(column);
            ++w.elements;
            for (int k = 0; k < 9; ++k) {
                auto label = std::make_shared<Leaf>(20.0f + static_cast<float>((r * 7 + c * 3 + k * 11) % 40), 12.0f);
                w.labels.push_back(label);
                column->AddChild(label);
                ++w.elements;
            }
        }
    }
    return w;
}

// One full layout-and-place pass of a new window. Goal: well under 2 ms.
void BM_Window1000FullPass(benchmark::State& state)
{
    double total = 0.0;
    int elements = 0;
    for (auto _ : state) {
        Window w = MakeWindow();
        elements = w.elements;
        const auto start = std::chrono::steady_clock::now();
        w.root->LayoutAt(1200.0f, 900.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        tavix_bench::Require(w.root->ComputedRect().width == 1200.0f, "the window was not laid out");
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["elements"] = elements;
    state.counters["ms_per_pass"] = total * 1e3 / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = 2;
}
BENCHMARK(BM_Window1000FullPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The relayout after one label's text changes (its width alternates between two
// values): what it recomputes (container layouts), measures (label contents) and
// arranges, beside the length of the label's chain of ancestors. Arg 0: a change
// that leaves its column's width as it was; 1: one that widens the column.
void BM_Window1000RelayoutOneLabel(benchmark::State& state)
{
    const bool widens = state.range(0) != 0;
    Window w = MakeWindow();
    w.root->LayoutAt(1200.0f, 900.0f);
    Leaf& label = *w.labels[40];
    const float widths[2] = {21.0f, widens ? 120.0f : 22.0f};
    long recomputed = 0;
    long measured = 0;
    long arranged = 0;
    long rounds = 0;
    std::vector<int> before;
    for (auto _ : state) {
        before.clear();
        CollectRecomputes(*w.root, before);
        g_measured = 0;
        g_arranged = 0;
        const auto start = std::chrono::steady_clock::now();
        label.SetText(widths[rounds % 2]);
        w.root->LayoutAt(1200.0f, 900.0f);
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        std::size_t index = 0;
        recomputed += CountRecomputed(*w.root, before, index);
        measured += g_measured;
        arranged += g_arranged;
        ++rounds;
    }
    int chain = 0;
    for (const css::Element* a = label.Parent(); a; a = a->Parent()) {
        ++chain;
    }
    state.counters["elements"] = w.elements;
    state.counters["chain_length"] = chain;
    state.counters["recomputed_containers"] = static_cast<double>(recomputed) / static_cast<double>(rounds);
    state.counters["measured_contents"] = static_cast<double>(measured) / static_cast<double>(rounds);
    state.counters["arranged_elements"] = static_cast<double>(arranged) / static_cast<double>(rounds);
}
BENCHMARK(BM_Window1000RelayoutOneLabel)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ----- grid

Tree MakeGridTree(int columns, int rows)
{
    Tree t;
    auto grid = std::make_shared<Leaf>(0.0f, 0.0f);
    grid->SetDisplay(css::Display::Grid);
    css::GridLayout g;
    for (int c = 0; c < columns; ++c) {
        g.columns.push_back(c % 4 == 0 ? css::GridTrackSize::Auto() : css::GridTrackSize::Fr(1));
    }
    g.rowGap = Dimension::Px(1);
    g.columnGap = Dimension::Px(1);
    grid->SetLayout(g);
    for (int i = 0; i < columns * rows; ++i) {
        grid->AddChild(std::make_shared<Leaf>(5.0f + static_cast<float>(i % 17), 6.0f + static_cast<float>(i % 5)));
    }
    t.root = grid;
    t.nodes = columns * rows + 1;
    return t;
}

void BM_FullLayoutGrid100x100(benchmark::State& state)
{
    double total = 0.0;
    int nodes = 0;
    for (auto _ : state) {
        Tree t = MakeGridTree(100, 100);
        nodes = t.nodes;
        const auto start = std::chrono::steady_clock::now();
        t.root->LayoutAt(1920.0f, 1080.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        RequireLaidOut(t, 1920.0f, 1080.0f);
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["nodes"] = nodes;
    state.counters["ns_per_node"] = total * 1e9 / static_cast<double>(state.iterations()) / nodes;
}
BENCHMARK(BM_FullLayoutGrid100x100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Relayout after AddChild on the deepest container of a laid-out 10,000-node tree.
// Each round removes its leaf again outside the timed part.
void BM_RelayoutAfterDeepAddChild(benchmark::State& state)
{
    Tree t = MakeFlexTree(10000);
    t.root->LayoutAt(1920.0f, 1080.0f);
    long arranged = 0;
    long measured = 0;
    long recomputed = 0;
    long rounds = 0;
    for (auto _ : state) {
        auto leaf = std::make_shared<Leaf>(12.0f, 9.0f);
        const int before = SumRecomputes(*t.root);
        g_arranged = 0;
        g_measured = 0;
        const auto start = std::chrono::steady_clock::now();
        t.deepest->AddChild(leaf);
        t.root->LayoutAt(1920.0f, 1080.0f);
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        tavix_bench::Require(g_arranged > 0, "the relayout after AddChild arranged nothing");
        arranged += g_arranged;
        measured += g_measured;
        recomputed += SumRecomputes(*t.root) - before;
        ++rounds;
        t.deepest->RemoveChild(leaf.get());
        t.root->LayoutAt(1920.0f, 1080.0f);
    }
    state.counters["tree_nodes"] = t.nodes;
    state.counters["chain_length"] = t.depth + 1;
    state.counters["arranged_per_relayout"] = static_cast<double>(arranged) / static_cast<double>(rounds);
    state.counters["measured_per_relayout"] = static_cast<double>(measured) / static_cast<double>(rounds);
    state.counters["recomputed_per_relayout"] = static_cast<double>(recomputed) / static_cast<double>(rounds);
}
BENCHMARK(BM_RelayoutAfterDeepAddChild)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // --benchmark_list_tests and filters that leave the per-node run out skip the report.
    bool report = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0 ||
            (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0 && !std::strstr(argv[i], "PerNode"))) {
            report = false;
        }
    }
    if (report) {
        PerNodeReport();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
