#pragma once

// What the benchmarks that time the user's wait share: the process's memory and the CPU time
// of the program's thread per step.
#include <QByteArray>
#include <QFile>
#include <QList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

// The process's resident memory now and at its peak, in MB, as counters.
inline void report_memory(benchmark::State& state)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && (parts[0] == "VmRSS:" || parts[0] == "VmHWM:"))
            state.counters[parts[0] == "VmRSS:" ? "RSS_MB" : "peak_RSS_MB"] = parts[1].toDouble() / 1024.0;
    }
}

// CPU time of this thread per step, as median and 95th percentile counters.
struct StepTimes {
    std::vector<double> ms;
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    void report(benchmark::State& state)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(std::ceil(0.95 * double(ms.size()))) - 1)];
    }
};
