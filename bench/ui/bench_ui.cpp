// Benchmarks of the desktop layer, printed beside their goals:
//   - one full layout-and-place pass of a window of 1,000 elements (nested rows
//     and columns), at a new window size: goal under 2 ms;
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
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;

struct Window {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::vector<std::shared_ptr<T::TavixCanvasLabel>> labels;
    int elements = 0;
};

// "w1-2-3" built with appends (GCC 12 warns wrongly about chained + in Release).
std::string Id(const char* prefix, std::initializer_list<int> numbers) {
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
Window Build() {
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
            column->SetFlexBasis(T::CSSLayout::Dimension::Px(0));  // equal columns, whatever their text
            column->SetPadding(2);
            ++w.elements;
            for (int i = 0; i < 9; ++i) {
                const std::string id = Id("w", {r, c, i});
                if (i % 3 == 0) {
                    column->AddChild(std::make_shared<T::TavixCanvasButton>(id, 0, 0, 0, 22, std::string("Button ").append(id)));
                } else {
                    auto label = std::make_shared<T::TavixCanvasLabel>(id, 0, 0, 0, 18, std::string("Label ").append(id));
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void Resize(T::TavixCanvasWindowBase& window, int width, int height) {
    gtk_window_resize(GTK_WINDOW(window.GetGtkWindow()), width, height);
    T::Testing::WaitUntil([&] { return window.GetWidth() == width && window.GetHeight() == height; });
    T::Testing::WaitForLayout(window);
}

void LayoutBenchmarks() {
    Window w = Build();
    w.window->Show();
    T::Testing::WaitForLayout(*w.window);
    const auto first = w.window->GetLayoutStats();
    std::printf("window of %d elements; first pass (GTK measures every widget once): %.3f ms\n", w.elements,
                first.lastPassMicros / 1000.0);

    std::vector<double> full;
    std::vector<double> engine;
    std::int64_t allocated = 0;
    for (int i = 0; i < 30; ++i) {
        Resize(*w.window, i % 2 == 0 ? 1100 : 1200, i % 2 == 0 ? 850 : 900);
        full.push_back(w.window->GetLayoutStats().lastPassMicros);
        engine.push_back(w.window->GetLayoutStats().lastEngineMicros);
        allocated = w.window->GetLayoutStats().lastAllocated;
    }
    std::printf("full layout-and-place pass at a new size:  median %.3f ms (layout engine %.3f ms, GTK's allocation "
                "of the %lld widgets that moved the rest)   goal < 2 ms\n",
                Median(full) / 1000.0, Median(engine) / 1000.0, static_cast<long long>(allocated));

    std::vector<double> one;
    std::int64_t measured = 0;
    std::int64_t arranged = 0;
    std::int64_t placed = 0;
    auto& label = *w.labels[w.labels.size() / 2];
    for (int i = 0; i < 30; ++i) {
        label.SetText(i % 2 == 0 ? "a considerably longer label text" : "short");
        T::Testing::WaitForLayout(*w.window);
        const auto& s = w.window->GetLayoutStats();
        one.push_back(s.lastPassMicros);
        measured = std::max(measured, s.lastMeasured);
        arranged = std::max(arranged, s.lastArranged);
        placed = std::max(placed, s.lastAllocated);
    }
    std::printf("relayout after one label's text changed:   median %.3f ms; of %d elements at most %lld measured "
                "again, %lld given a new rectangle, %lld widgets placed again   goal: only its chain\n",
                Median(one) / 1000.0, w.elements, static_cast<long long>(measured), static_cast<long long>(arranged),
                static_cast<long long>(placed));
    w.window->Close();
    T::Testing::ProcessEvents();
}

void QueueBenchmark(T::TavixCanvasApplicationBase& app) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250000;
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
    std::printf("PostToUIThread from %d threads: %.0f functions/s (%d functions in %.3f s)   goal >= 200,000/s\n",
                kThreads, kThreads * kPerThread / seconds, kThreads * kPerThread, seconds);
}

}  // namespace

int main() {
    tavix_test_ui::VirtualDisplay display;
    T::TavixCanvasWindowsApplication app;
    if (!app.Initialize("bench_ui")) {
        std::fprintf(stderr, "bench_ui: no display\n");
        return 1;
    }
    LayoutBenchmarks();
    QueueBenchmark(app);
    return 0;
}
