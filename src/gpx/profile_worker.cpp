/*
 * Computes profiles on one background thread fed through a single waiting slot. Callers fill the
 * slot under the mutex and wake the thread; run() empties it and computes unlocked, so callers
 * need not wait for a computation. Distance buffers leave inside a delivered plot and may return
 * through recycle() to be refilled.
 */
#include "gpx/profile_worker.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "gpx/elevation_profile.h"

namespace {

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The elevations of snapshot lines in order, one per vertex (0 where a line has fewer).
class Elevations {
public:
    explicit Elevations(const TrackSnapshot& lines) : lines_(lines) {}
    double operator()()
    {
        // Lines without points are passed over; 3 points with 2 elevations give both, then 0. The
        // caller must draw at most one value per vertex, as nothing here stops after the last
        // line.
        for (;;) {
            const StoredTrack& t = *lines_[line_];
            if (vertex_ < t.points.size()) {
                ++vertex_;
                const auto& chunks = t.elevations.chunks();
                while (chunk_ < chunks.size() && at_ >= chunks[chunk_]->size()) {
                    ++chunk_;
                    at_ = 0;
                }
                return chunk_ < chunks.size() ? (*chunks[chunk_])[at_++] : 0.0;
            }
            ++line_;
            vertex_ = chunk_ = at_ = 0;
        }
    }

private:
    const TrackSnapshot& lines_;
    size_t line_ = 0, vertex_ = 0, chunk_ = 0, at_ = 0;
};

}  // namespace

ProfileWorker::ProfileWorker(std::function<void(ProfilePlot)> deliver)
    : deliver_(std::move(deliver)), thread_([this] { run(); })
{
}

ProfileWorker::~ProfileWorker()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the worker cannot check its condition, miss this and then sleep
        // for good. A computation already running finishes, and may deliver, before the join
        // returns.
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_one();
    thread_.join();
}

void ProfileWorker::request(unsigned generation, TrackSnapshot lines, int columns)
{
    {
        std::lock_guard lock(mutex_);
        // A forget still waiting goes first: the series must not reuse what it let go.
        const bool forget = waiting_ && waiting_->forget;
        waiting_ = Request{generation, std::move(lines), columns, true, forget};
    }
    wake_.notify_one();
}

void ProfileWorker::forget()
{
    {
        std::lock_guard lock(mutex_);
        waiting_ = Request{};
        waiting_->compute = false;
        waiting_->forget = true;
    }
    wake_.notify_one();
}

void ProfileWorker::recycle(std::vector<double> distances)
{
    std::lock_guard lock(mutex_);
    if (distances.capacity() > spare_.capacity())
        spare_ = std::move(distances);
}

void ProfileWorker::run()
{
    for (;;) {
        Request r;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || waiting_; });
            if (stopping_)
                return;
            r = std::move(*waiting_);
            // A moved-from optional still counts as full, so without this the loop would take the
            // same slot again.
            waiting_.reset();
        }
        if (r.forget)
            series_.clear();
        if (!r.compute)
            continue;
        const double start = thread_cpu_ms();
        ProfilePlot plot;
        plot.generation = r.generation;
        try {
            {
                std::lock_guard lock(mutex_);
                plot.distances = std::move(spare_);
                spare_ = {};
            }
            series_.compute(r.lines, plot.distances);
            // An Elevations is used up by one pass, so the summary below gets a new one starting
            // at the first vertex.
            plot.points = reduce_profile_in_order(plot.distances, Elevations(r.lines), r.columns);
            plot.columns = r.columns;
            plot.summary = profile_summary_in_order(plot.distances, Elevations(r.lines));
            r.lines.clear();  // the snapshot's chunks stay alive in the series only
        } catch (const std::exception& e) {
            // Out of memory on a huge track: the chart keeps its last plot.
            std::fprintf(stderr, "profile: %s\n", e.what());
            // The series may be half updated, so the next request starts from nothing; this
            // generation gets no plot.
            series_.clear();
            continue;
        }
        plot.cpu_ms = thread_cpu_ms() - start;
        deliver_(std::move(plot));
    }
}
