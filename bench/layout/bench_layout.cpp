// Layout engine benchmarks: full layout of generated trees, a 100 x 100 grid, and
// the relayout after one AddChild deep in a 10,000-node tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "TavixCanvas/CSSLayout.h"

namespace {

namespace css = TavixCanvas::CSSLayout;
using css::Dimension;

long g_arranged = 0;
long g_measured = 0;

// A leaf with fixed content that counts what the engine asks of it.
class Leaf : public css::Element {
public:
    Leaf(float w, float h) : w_(w), h_(h) {}
    css::Size2D<float> MeasureOwnContent(std::optional<float>, const css::LayoutContext&) override {
        ++g_measured;
        return {w_, h_};
    }
    void Arrange(const css::Rect2D<float>& rect, const css::LayoutContext& ctx) override {
        ++g_arranged;
        css::Element::Arrange(rect, ctx);
    }

private:
    float w_;
    float h_;
};

struct Tree {
    std::shared_ptr<css::Element> root;
    std::shared_ptr<css::Element> deepest;  // the last container created
    int nodes = 0;
    int depth = 0;
};

std::shared_ptr<css::Element> MakeContainer(int level) {
    auto e = std::make_shared<Leaf>(0.0f, 0.0f);
    e->SetDisplay(css::Display::Flex)
        .SetFlexDirection(level % 2 == 0 ? css::FlexDirection::Column : css::FlexDirection::Row)
        .SetGap(2, 2)
        .SetAlignItems(level % 3 == 0 ? css::AlignItems::Stretch : css::AlignItems::Center)
        .SetPadding(css::Edges<Dimension>::All(Dimension::Px(1)));
    return e;
}

// Nested flex rows and columns, filled breadth-first: each container holds up to
// `fanout` children, one in three of them containers.
Tree MakeFlexTree(int nodes, int fanout = 8) {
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

Tree MakeGridTree(int columns, int rows) {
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

void Layout(css::Element& root, float w, float h) {
    const css::LayoutContext ctx;
    css::MeasureConstraints c;
    c.width = {css::SizeMode::Available, w};
    c.height = {css::SizeMode::Available, h};
    root.Measure(c, ctx);
    root.Arrange({0.0f, 0.0f, w, h}, ctx);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void ReportPerNode(benchmark::State& state, int nodes, double totalSeconds) {
    state.counters["nodes"] = nodes;
    state.counters["ns_per_node"] =
        totalSeconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(nodes);
}

void BM_FullLayoutFlexTree(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    double total = 0.0;
    for (auto _ : state) {
        Tree t = MakeFlexTree(nodes);
        const auto start = std::chrono::steady_clock::now();
        Layout(*t.root, 1920.0f, 1080.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(s);
        total += s;
        benchmark::DoNotOptimize(t.root->ComputedRect());
    }
    ReportPerNode(state, nodes, total);
}
BENCHMARK(BM_FullLayoutFlexTree)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FullLayoutGrid100x100(benchmark::State& state) {
    double total = 0.0;
    int nodes = 0;
    for (auto _ : state) {
        Tree t = MakeGridTree(100, 100);
        nodes = t.nodes;
        const auto start = std::chrono::steady_clock::now();
        Layout(*t.root, 1920.0f, 1080.0f);
        const double s = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(s);
        total += s;
        benchmark::DoNotOptimize(t.root->ComputedRect());
    }
    ReportPerNode(state, nodes, total);
}
BENCHMARK(BM_FullLayoutGrid100x100)->UseManualTime()->Unit(benchmark::kMicrosecond);

int SumRecomputes(const css::Element& e) {
    const auto lc = e.CachedLayout();
    int sum = lc ? lc->recomputeCount : 0;
    for (const auto& c : e.Children()) {
        sum += SumRecomputes(*c);
    }
    return sum;
}

int CountContainers(const css::Element& e) {
    int sum = e.ChildCount() > 0 ? 1 : 0;
    for (const auto& c : e.Children()) {
        sum += CountContainers(*c);
    }
    return sum;
}

// Relayout after AddChild on the deepest container of a laid-out 10,000-node tree:
// what the relayout touches is counted (arranged elements, measured leaf contents,
// recomputed container states) next to the length of the changed chain. Each
// round removes its leaf again outside the timed part.
void BM_RelayoutAfterDeepAddChild(benchmark::State& state) {
    Tree t = MakeFlexTree(10000);
    Layout(*t.root, 1920.0f, 1080.0f);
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
        Layout(*t.root, 1920.0f, 1080.0f);
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        arranged += g_arranged;
        measured += g_measured;
        recomputed += SumRecomputes(*t.root) - before;
        ++rounds;
        // Back to the original tree, untimed.
        t.deepest->RemoveChild(leaf.get());
        Layout(*t.root, 1920.0f, 1080.0f);
    }
    state.counters["tree_nodes"] = t.nodes;
    state.counters["tree_containers"] = CountContainers(*t.root);
    state.counters["chain_length"] = t.depth + 1;
    state.counters["arranged_per_relayout"] = static_cast<double>(arranged) / static_cast<double>(rounds);
    state.counters["measured_per_relayout"] = static_cast<double>(measured) / static_cast<double>(rounds);
    state.counters["recomputed_per_relayout"] = static_cast<double>(recomputed) / static_cast<double>(rounds);
}
BENCHMARK(BM_RelayoutAfterDeepAddChild)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
