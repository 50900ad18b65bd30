// Benchmarks of the desktop layer, printed beside their goals:
//   - one full layout-and-place pass of a window of 1,000 elements (nested rows
//     and columns), at a new window size; its floor is GTK's own allocation of
//     the same widgets without layout or container (a label that ellipsizes
//     lays its text out again at each new width: most of the pass) plus the
//     layout engine: goal, a pass takes at most 1.2 times its floor; beside
//     it 1,000 plain and 1,000 ellipsizing GtkLabels;
//   - the relayout after one label's text changed: goal, only its chain is
//     measured again and only what moved is placed again;
//   - PostToUIThread from 4 threads: goal at least 200,000 functions per second.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "Ratio.h"
#include "Timing.h"
#include "WorkDone.h"
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;

struct Window {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::vector<std::shared_ptr<T::TavixCanvasLabel>> labels;
    int elements = 0;
};

// "w1-2-3" built with appends (GCC 12 warns wrongly about chained + in Release).
std::string Id(const char* prefix, std::initializer_list<int> numbers)
{
    std::string id = prefix;
    bool first = true;
    for (const int n : numbers) {
        if (!first) {
            id += '-';
        }
        first = false;
        id += std::to_string(n);
    }
    return id;
}

// 20 rows of 5 columns of 9 widgets, plus the rows and columns: 1,020 elements.
Window Build()
{
    Window w;
    T::WindowConfig config;
    config.title = "bench";
    config.width = 1200;
    config.height = 900;
    config.x = 0;
    config.y = 0;
    w.window = T::CreateWindow(config);
    w.window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    for (int r = 0; r < 20; ++r) {
        auto row = std::make_shared<T::TavixCanvasContainer>(Id("row", {r}));
        row->SetFlexDirection(0);
        row->SetFlexGap(4);
        row->SetFlexGrow(1);
        ++w.elements;
        for (int c = 0; c < 5; ++c) {
            auto column = std::make_shared<T::TavixCanvasContainer>(Id("col", {r, c}));
            column->SetFlexDirection(2);
            column->SetFlexGap(2);
            column->SetFlexGrow(1);
            column->SetFlexBasis(T::CSSLayout::Dimension::Px(0)); // equal columns, whatever their text
            column->SetPadding(2);
            ++w.elements;
            for (int i = 0; i < 9; ++i) {
                const std::string id = Id("w", {r, c, i});
                if (i % 3 == 0) {
                    column->AddChild(
                        std::make_shared<T::TavixCanvasButton>(id, 0, 0, 0, 22, std::string("Button ").append(id)));
                } else {
                    auto label =
                        std::make_shared<T::TavixCanvasLabel>(id, 0, 0, 0, 18, std::string("Label ").append(id));
                    w.labels.push_back(label);
                    column->AddChild(label);
                }
                ++w.elements;
            }
            row->AddChild(column);
        }
        w.window->AddChild(row);
    }
    return w;
}

struct Figures {
    double median = 0.0;
    double best = 0.0;
};

// Microseconds in, milliseconds out.
Figures Summarise(const std::vector<double>& v)
{
    if (v.empty()) {
        return {};
    }
    return {tavix_bench::Median(v) / 1000.0, *std::min_element(v.begin(), v.end()) / 1000.0};
}

void Resize(T::TavixCanvasWindowBase& window, int width, int height)
{
    gtk_window_resize(GTK_WINDOW(window.GetGtkWindow()), width, height);
    tavix_bench::Require(
        T::Testing::WaitUntil([&] { return window.GetWidth() == width && window.GetHeight() == height; }),
        "the window did not take the size " + std::to_string(width) + "x" + std::to_string(height));
    tavix_bench::Require(T::Testing::WaitForLayout(window), "the window was not laid out");
}

constexpr int kRounds = 40;

// Window sizes far enough apart that every widget gets a new rectangle; with
// `fresh`, never the same size twice (the engine measures its widgets again).
void SizeOfRound(int round, bool fresh, int& width, int& height)
{
    width = (round % 2 == 0 ? 1100 : 1200) + (fresh ? round : 0);
    height = (round % 2 == 0 ? 850 : 900) + (fresh ? round : 0);
}

struct Passes {
    std::vector<double> pass;
    std::vector<double> engine;
    std::int64_t allocated = 0;
    std::int64_t measured = 0;
};

Passes ResizeRounds(T::TavixCanvasWindowBase& window, bool fresh, int firstRound)
{
    Passes out;
    for (int i = 0; i < kRounds; ++i) {
        int width = 0;
        int height = 0;
        SizeOfRound(firstRound + i, fresh, width, height);
        Resize(window, width, height);
        const auto& s = window.GetLayoutStats();
        out.pass.push_back(s.lastPassMicros);
        out.engine.push_back(s.lastEngineMicros);
        out.allocated = s.lastAllocated; // the figures of the last round
        out.measured = s.lastMeasured;
    }
    return out;
}

// A pass over GTK's own allocation of the same widgets plus the engine.
constexpr double kPassOverFloorGoal = 1.2;

// Milliseconds of each pass: median and 95 % interval.
tavix_bench::RatioResult PassMs(const std::vector<double>& micros)
{
    std::vector<double> ms;
    for (const double us : micros) {
        ms.push_back(us / 1000.0);
    }
    return tavix_bench::SummariseSamples(ms);
}

void PrintPasses(const char* what, const Passes& p)
{
    const tavix_bench::RatioResult pass = PassMs(p.pass);
    const Figures engine = Summarise(p.engine);
    std::printf("%s median %.3f ms 95%% [%.3f, %.3f], best %.3f ms (layout engine %.3f ms; %lld widgets measured, "
                "%lld placed)\n",
                what, pass.median, pass.low, pass.high, Summarise(p.pass).best, engine.median,
                static_cast<long long>(p.measured), static_cast<long long>(p.allocated));
}

// The widgets without children of the tree below `e`.
void CollectLeaves(const T::TavixCanvasUIElement& e, std::vector<GtkWidget*>& out)
{
    for (const auto& c : e.Children()) {
        const auto& child = static_cast<const T::TavixCanvasUIElement&>(*c);
        if (child.Children().empty()) {
            out.push_back(child.GetWidget());
        } else {
            CollectLeaves(child, out);
        }
    }
}

// What GTK itself needs to give `widgets` a new width: the size requests it
// insists on and gtk_widget_size_allocate, one call after the other, with no
// layout engine and no container around it. Microseconds of the requests and
// of the allocations.
struct Direct {
    double requests = 0.0;
    double allocations = 0.0;
    double Total() const { return requests + allocations; }
};

Direct AllocateDirectly(const std::vector<GtkWidget*>& widgets, int shrink)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration requests{};
    Clock::duration allocations{};
    for (GtkWidget* widget : widgets) {
        const auto start = Clock::now();
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        a.width = std::max(1, a.width - shrink);
        gint minimum = 0;
        gtk_widget_get_preferred_width(widget, &minimum, nullptr);
        gtk_widget_get_preferred_height_for_width(widget, a.width, &minimum, nullptr);
        const auto requested = Clock::now();
        gtk_widget_size_allocate(widget, &a);
        requests += requested - start;
        allocations += Clock::now() - requested;
    }
    return {std::chrono::duration<double, std::micro>(requests).count(),
            std::chrono::duration<double, std::micro>(allocations).count()};
}

// The floor under a pass: GTK's own allocation of the window's leaf widgets
// right after a real pass at a new size (so caches are as cold as in a pass),
// plus that pass's layout engine; each round gives one ratio of the pass to its
// floor. Then 1,000 plain GtkLabels in a GtkFixed.
void FloorBenchmarks(Window& w)
{
    std::vector<GtkWidget*> leaves;
    CollectLeaves(*w.window->GetRootContainer(), leaves);
    std::vector<GtkWidget*> buttons;
    std::vector<GtkWidget*> labels;
    for (GtkWidget* leaf : leaves) {
        (GTK_IS_BUTTON(leaf) ? buttons : labels).push_back(leaf);
    }
    std::vector<double> direct;
    std::vector<double> requests;
    std::vector<double> ofButtons;
    std::vector<double> engines;
    tavix_bench::RatioResult overFloor;
    for (int i = 0; i < kRounds; ++i) {
        int width = 0;
        int height = 0;
        SizeOfRound(2 * kRounds + i, true, width, height);
        Resize(*w.window, width, height);
        const auto& s = w.window->GetLayoutStats();
        const double pass = s.lastPassMicros;
        const double engine = s.lastEngineMicros;
        const Direct b = AllocateDirectly(buttons, 3);
        const Direct l = AllocateDirectly(labels, 3);
        tavix_bench::Require(pass > 0 && b.Total() + l.Total() > 0, "a pass or the direct allocation took no time");
        direct.push_back(b.Total() + l.Total());
        requests.push_back(b.requests + l.requests);
        ofButtons.push_back(b.Total());
        engines.push_back(engine);
        overFloor.ratios.push_back(pass / (b.Total() + l.Total() + engine));
    }
    tavix_bench::Summarise(overFloor);
    const Figures leafFloor = Summarise(direct);
    const Figures engine = Summarise(engines);
    std::printf("floor: GTK's own allocation of the same %zu leaf widgets, called directly: median %.3f ms (size "
                "requests %.3f ms; the %zu buttons %.3f ms), best %.3f ms; with the engine's %.3f ms: %.3f ms\n",
                leaves.size(), leafFloor.median, Summarise(requests).median, buttons.size(),
                Summarise(ofButtons).median, leafFloor.best, engine.median, leafFloor.median + engine.median);
    std::printf("full layout-and-place pass / its floor: median %.3fx 95%% [%.3f, %.3f] over %d rounds   (goal <= "
                "%.2fx: %s); %s\n",
                overFloor.median, overFloor.low, overFloor.high, kRounds, kPassOverFloorGoal,
                tavix_bench::Verdict(overFloor, kPassOverFloorGoal, tavix_bench::Goal::AtMost),
                tavix_bench::MachineLoad().c_str());

    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(plain), fixed);
    std::vector<GtkWidget*> plainLabels;
    for (int i = 0; i < 1000; ++i) {
        GtkWidget* label = gtk_label_new(Id("Label ", {i}).c_str());
        gtk_fixed_put(GTK_FIXED(fixed), label, (i % 10) * 100, (i / 10) * 8);
        plainLabels.push_back(label);
    }
    gtk_window_set_default_size(GTK_WINDOW(plain), 1000, 800);
    gtk_widget_show_all(plain);
    T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(plain) != 0; });
    T::Testing::ProcessEvents();
    // Plain, then ellipsizing at the end as the layer's labels do (a new
    // width lays their text out again).
    for (const bool ellipsize : {false, true}) {
        for (GtkWidget* label : plainLabels) {
            gtk_label_set_ellipsize(GTK_LABEL(label), ellipsize ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        }
        T::Testing::ProcessEvents();
        std::vector<double> bare;
        for (int i = 0; i < kRounds; ++i) {
            bare.push_back(AllocateDirectly(plainLabels, i % 2 == 0 ? -20 : 20).Total());
            gtk_widget_queue_draw(plain);
            T::Testing::ProcessEvents();
        }
        const Figures bareLabels = Summarise(bare);
        std::printf("floor: 1,000 %s GtkLabels, gtk_widget_size_allocate each: median %.3f ms, best %.3f ms\n",
                    ellipsize ? "ellipsizing" : "plain", bareLabels.median, bareLabels.best);
    }
    gtk_widget_destroy(plain);
    T::Testing::ProcessEvents();
}

void LayoutBenchmarks()
{
    Window w = Build();
    tavix_bench::Require(w.window != nullptr, "the window could not be made");
    w.window->Show();
    tavix_bench::Require(T::Testing::WaitForLayout(*w.window), "the window was not laid out");
    const auto first = w.window->GetLayoutStats();
    std::printf("window of %d elements; first pass (GTK measures every widget once): %.3f ms\n", w.elements,
                first.lastPassMicros / 1000.0);

    const Passes fresh = ResizeRounds(*w.window, true, 0);
    PrintPasses("full layout-and-place pass at a size never laid out before:", fresh);
    const Passes again = ResizeRounds(*w.window, false, 0);
    PrintPasses("full layout-and-place pass back at a size laid out before: ", again);
    FloorBenchmarks(w);
    Resize(*w.window, 1200, 900);

    std::vector<double> one;
    std::int64_t measured = 0;
    std::int64_t arranged = 0;
    std::int64_t placed = 0;
    auto& label = *w.labels[w.labels.size() / 2];
    for (int i = 0; i < kRounds; ++i) {
        label.SetText(i % 2 == 0 ? "a considerably longer label text" : "short");
        tavix_bench::Require(T::Testing::WaitForLayout(*w.window), "the window was not laid out again");
        const auto& s = w.window->GetLayoutStats();
        one.push_back(s.lastPassMicros);
        measured = std::max(measured, s.lastMeasured);
        arranged = std::max(arranged, s.lastArranged);
        placed = std::max(placed, s.lastAllocated);
    }
    // The label's chain: the label, its column, its row and the window's root.
    constexpr std::int64_t kChain = 4;
    const bool onlyChain = measured <= kChain && arranged <= kChain && placed <= kChain;
    std::printf("relayout after one label's text changed:   median %.3f ms; of %d elements at most %lld measured "
                "again, %lld given a new rectangle, %lld widgets placed again   goal: only its chain of %lld: %s\n",
                Summarise(one).median, w.elements, static_cast<long long>(measured), static_cast<long long>(arranged),
                static_cast<long long>(placed), static_cast<long long>(kChain), onlyChain ? "met" : "MISSED");
    w.window->Close();
    T::Testing::ProcessEvents();
}

void QueueBenchmark(T::TavixCanvasApplicationBase& app)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50000;
    constexpr int kQueueRounds = 15;
    constexpr double kGoal = 200000;
    std::vector<double> rates;
    for (int round = 0; round < kQueueRounds; ++round) {
        std::atomic<long> done{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i) {
                    app.PostToUIThread([&done] { done.fetch_add(1, std::memory_order_relaxed); });
                }
            });
        }
        while (done.load() < static_cast<long>(kThreads) * kPerThread) {
            g_main_context_iteration(nullptr, TRUE);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& t : threads) {
            t.join();
        }
        rates.push_back(kThreads * kPerThread / seconds);
    }
    const tavix_bench::RatioResult r = tavix_bench::SummariseSamples(rates);
    std::printf("PostToUIThread from %d threads: median %.0f functions/s 95%% [%.0f, %.0f] over %d rounds of %d "
                "functions   goal >= %.0f/s: %s; %s\n",
                kThreads, r.median, r.low, r.high, kQueueRounds, kThreads * kPerThread, kGoal,
                tavix_bench::Verdict(r, kGoal, tavix_bench::Goal::AtLeast), tavix_bench::MachineLoad().c_str());
}

} // namespace

int main()
{
    tavix_test_ui::VirtualDisplay display;
    T::TavixCanvasWindowsApplication app;
    tavix_bench::Require(app.Initialize("bench_ui"), "no display");
    LayoutBenchmarks();
    QueueBenchmark(app);
    return 0;
}
