#include <benchmark/benchmark.h>

#include <cmath>

#include "export/track_area.h"

namespace {

// A field boundary of n vertices on a slightly wobbly circle: validity, centroid and area.
void BM_TrackArea(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<LatLon> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = 0.01 * (1 + 0.05 * std::sin(7 * a));
        ring.push_back({37.5 + r * std::sin(a), 127.0 + r * std::cos(a)});
    }
    for (auto _ : state) {
        const TrackArea area = measure_track_area(ring);
        benchmark::DoNotOptimize(area.area_m2);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TrackArea)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
