#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "map/heavy_layers.h"
#include "map/map_view.h"
#include "map/mercator.h"
#include "map/tile_layer.h"
#include "raster/fast_raster.h"
#include "raster/simd_level.h"

// The view keeps the drawn long paths and dots and, after a change, draws again only where
// chunks of vertices came or went. Whatever the steps, the picture must be the one drawn from
// scratch, and the dots must stand on the vertices as they are now.
namespace {

class HeavyLayersTest : public testing::Test {
protected:
    void SetUp() override
    {
        MapView::install_tile_provider([](TileLayer& layer, int z, int x, int y) {
            QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
            tile.fill(QColor(230, 230, 220));
            layer.cache_put(z, x, y, tile);
            return tile;
        });
        view = std::make_unique<MapView>();
        view->resize(640, 420);
        view->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        view->set_position(37.5665, 126.978);
        view->set_zoom(15);
        dot = QImage(10, 10, QImage::Format_ARGB32);
        dot.fill(QColor(255, 255, 255, 0));
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor("white"), 1));
        p.setBrush(QColor("#3498DB"));
        p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
    }
    void TearDown() override
    {
        view.reset();
        MapView::install_tile_provider(nullptr);
    }

    QImage frame() const
    {
        QImage image(view->size(), QImage::Format_RGB32);
        view->render(&image);
        return image;
    }
    // A recording that sweeps over the view several times, so chunks lie over each other.
    std::vector<LatLon> sweeps(int n, double y0, double y1) const
    {
        std::vector<LatLon> out;
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / n;
            const double row = std::floor(t * 8);
            const double f = t * 8 - row;
            const double x = 40 + 560 * (int(row) % 2 ? 1 - f : f);
            out.push_back(view->pixel_to_latlon(x, y0 + (y1 - y0) * (row + 0.5) / 8 + 6 * std::sin(f * 50)));
        }
        return out;
    }

    std::unique_ptr<MapView> view;
    QImage dot;
};

TEST_F(HeavyLayersTest, DrawingWhatChangedGivesThePictureOfDrawingEverything)
{
    std::vector<LatLon> line = sweeps(30000, 40, 380);
    PathRef path = view->set_path(line, "red", 4);
    view->set_vertex_dots(path, dot);
    QImage pin(12, 12, QImage::Format_ARGB32_Premultiplied);
    pin.fill(QColor(0, 160, 0));
    const LatLon spot = view->pixel_to_latlon(320, 200);
    view->set_marker(spot.lat, spot.lon, {}, pin);
    frame();

    const LatLon far = view->pixel_to_latlon(500, 25);
    auto redraw = [&](const std::function<void(std::vector<LatLon>&)>& edit, bool dots) {
        edit(line);
        view->remove(path);
        path = view->set_path(line, "red", 4);
        if (dots)
            view->set_vertex_dots(path, dot);
    };
    // As the track editor does: the path changed in place between the vertices kept.
    auto change = [&](const std::function<void(std::vector<LatLon>&)>& edit) {
        const std::vector<LatLon> was = line;
        edit(line);
        size_t front = 0, back = 0;
        while (front < std::min(was.size(), line.size()) && was[front] == line[front])
            ++front;
        while (back + front < std::min(was.size(), line.size()) && was[was.size() - 1 - back] == line[line.size() - 1 - back])
            ++back;
        const PathRef before = path;
        view->change_path(path, line, front, back);
        EXPECT_EQ(path, before);
        EXPECT_EQ(path->points, line);
        EXPECT_EQ(path->drawn(), line);
    };
    auto pan = [&](double dx, double dy) {
        const LatLon c = view->pixel_to_latlon(320 + dx, 210 + dy);
        view->set_position(c.lat, c.lon);
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps{
        {"move a vertex far away", [&] { redraw([&](auto& v) { v[14000] = far; }, true); }},
        {"insert one", [&] { redraw([&](auto& v) { v.insert(v.begin() + 3000, far); }, true); }},
        {"delete one at a chunk's end", [&] { redraw([&](auto& v) { v.erase(v.begin() + 4095); }, true); }},
        {"delete the first", [&] { redraw([&](auto& v) { v.erase(v.begin()); }, true); }},
        {"append at the end", [&] { redraw([&](auto& v) { v.push_back(far); }, true); }},
        {"drawn anew without dots", [&] { redraw([&](auto& v) { v[20000] = far; }, false); }},
        {"dots back", [&] { view->set_vertex_dots(path, dot); }},
        {"pan inside the kept margin", [&] { pan(-60, 35); }},
        {"move again after the pan", [&] { redraw([&](auto& v) { v[25000] = far; }, true); }},
        {"pan beyond the margin", [&] { pan(400, 0); }},
        {"pan back", [&] { pan(-400, 0); }},
        {"zoom out", [&] { view->set_zoom(14); }},
        {"move at the new zoom", [&] { redraw([&](auto& v) { v[100] = far; }, true); }},
        {"zoom back in", [&] { view->set_zoom(15); }},
        {"a second line of another colour", [&] { view->set_path(sweeps(5000, 100, 300), "blue", 6); }},
        {"move under the blue line", [&] { redraw([&](auto& v) { v[10000] = far; }, true); }},
        {"moved in place", [&] { change([&](auto& v) { v[12000] = far; }); }},
        {"moved back in place", [&] { change([&](auto& v) { v[12000] = v[12001]; }); }},
        {"inserted in place", [&] { change([&](auto& v) { v.insert(v.begin() + 8191, far); }); }},
        {"deleted in place at a chunk's start", [&] { change([&](auto& v) { v.erase(v.begin() + 4096); }); }},
        {"many changed in place", [&] { change([&](auto& v) { std::reverse(v.begin() + 5000, v.begin() + 19000); }); }},
        {"appended in place", [&] { change([&](auto& v) { v.push_back(far); }); }},
        {"first removed in place", [&] { change([&](auto& v) { v.erase(v.begin()); }); }},
        {"all markers removed", [&] { view->delete_all_markers(); }},
    };
    for (const Step& step : steps) {
        step.run();
        frame();
        QTest::qWait(100);  // the tiles asked for arrive
        const QImage kept = frame();
        view->drop_layer_cache();
        EXPECT_EQ(kept, frame()) << step.what;
    }
}

// A line split in two and joined again takes its pieces from the lines it replaces, at
// the zoom it was drawn at and at zooms it meets afterwards: every frame must be the one its
// own layers give when drawn from scratch, and the one a fresh view draws of the same lines
// but for the thinning of the vertices within a pixel and a half.
TEST_F(HeavyLayersTest, SplitAndJoinedLinesDrawAsInAFreshView)
{
    const std::vector<LatLon> whole = sweeps(30000, 40, 380);
    const size_t s = 17000;
    const std::vector<LatLon> first(whole.begin(), whole.begin() + s + 1), second(whole.begin() + s, whole.end());
    std::vector<PathRef> paths{view->set_path(whole, "red", 4)};
    view->set_vertex_dots(paths[0], dot);
    frame();
    auto draw = [&](const std::vector<std::vector<LatLon>>& lines) {
        for (const PathRef& p : paths)
            view->remove(p);
        paths.clear();
        for (const auto& l : lines) {
            paths.push_back(view->set_path(l, "red", 4));
            view->set_vertex_dots(paths.back(), dot);
        }
    };
    auto fresh = [&](const std::vector<std::vector<LatLon>>& lines) {
        MapView other;
        other.resize(view->size());
        other.set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        const LatLon c = view->pixel_to_latlon(view->width() / 2.0, view->height() / 2.0);
        other.set_position(c.lat, c.lon);
        other.set_zoom(view->zoom());
        for (const auto& l : lines)
            other.set_vertex_dots(other.set_path(l, "red", 4), dot);
        QImage image(other.size(), QImage::Format_RGB32);
        other.render(&image);
        QTest::qWait(100);  // the tiles asked for arrive
        other.render(&image);
        return image;
    };
    struct Step {
        const char* what;
        std::vector<std::vector<LatLon>> lines;
        int zoom;
    };
    for (const Step& step : {Step{"split", {first, second}, 15}, Step{"joined again", {whole}, 15},
                             Step{"split again", {first, second}, 15}, Step{"zoomed out", {first, second}, 14},
                             Step{"joined at the new zoom", {whole}, 14}}) {
        if (view->zoom() != step.zoom)
            view->set_zoom(step.zoom);
        if (step.zoom == 15 || step.lines.size() != paths.size())
            draw(step.lines);
        frame();
        QTest::qWait(100);
        const QImage kept = frame();
        const QImage other = fresh(step.lines);
        view->drop_layer_cache();
        EXPECT_EQ(kept, frame()) << step.what;
        // The line's vertices thinned to the pixels restart at each chunk, and a line taken from
        // the pieces of another keeps that one's chunks: a vertex kept or left out within the
        // thinning's 1.5 pixels may move a few edge pixels, nothing more.
        int differ = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x)
                differ += kept.pixel(x, y) != other.pixel(x, y);
        EXPECT_LT(differ, kept.width() * kept.height() / 200) << step.what;
    }
}

TEST_F(HeavyLayersTest, DotsStandOnTheVerticesAsTheyAreNow)
{
    std::vector<LatLon> line = sweeps(3000, 150, 250);
    PathRef path = view->set_path(line, "red", 4);
    view->set_vertex_dots(path, dot);
    const QPointF away(560, 30);
    const LatLon there = view->pixel_to_latlon(away.x(), away.y());
    const QColor blue("#3498DB");
    auto at = [&](QPointF p) { return QColor(frame().pixel(p.toPoint())); };
    const QPointF last = view->latlon_to_pixel(line.back());  // the topmost dot
    EXPECT_EQ(at(last), blue);
    EXPECT_NE(at(away), blue);

    line.back() = there;  // the end of the line now reaches up there
    view->remove(path);
    path = view->set_path(line, "red", 4);
    view->set_vertex_dots(path, dot);
    EXPECT_EQ(at(away), blue);
    EXPECT_EQ(path->vertex_dot_icon().cacheKey(), dot.cacheKey());

    view->set_vertex_dots(path, QImage());
    EXPECT_NE(at(away), blue);

    // Dots go with "remove all markers", and with their path.
    view->set_vertex_dots(path, dot);
    EXPECT_EQ(at(away), blue);
    view->delete_all_markers();
    EXPECT_TRUE(path->vertex_dot_icon().isNull());
    EXPECT_NE(at(away), blue);
    view->set_vertex_dots(path, dot);
    view->remove(path);
    EXPECT_NE(at(away), blue);
}

TEST_F(HeavyLayersTest, DotListReadsAsMarkersOnTheVertices)
{
    const std::vector<LatLon> a = sweeps(10, 100, 200), b = sweeps(2500, 200, 300);
    PathRef pa = view->set_path(a, "red", 4), pb = view->set_path(b, "red", 4);
    view->set_vertex_dots(pa, dot);
    view->set_vertex_dots(pb, dot);
    VertexDotMarkers dots;
    EXPECT_TRUE(dots.empty());
    dots.assign({pa, pb});
    ASSERT_EQ(dots.size(), a.size() + b.size());
    std::vector<LatLon> read;
    for (const MarkerRef& m : dots) {
        EXPECT_TRUE(m->text().isEmpty());
        EXPECT_EQ(m->icon().cacheKey(), dot.cacheKey());
        read.push_back(m->position());
    }
    std::vector<LatLon> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(read, both);
    view->remove(pa);  // a removed line shows no dots
    EXPECT_EQ(dots.size(), b.size());
}

// The dot layer keeps each chunk's dots composited and puts them under one another with SIMD
// loops; the picture must be that of drawing the same dots one by one with QPainter, in order,
// the last on top: the first dot of a chunk on each pixel, its top-left at the vertex less
// half the icon, rounded. Compositing from the top down rounds differently from QPainter's
// bottom-up, by up to three units per channel where dots lie on dots; nothing else may differ.
TEST(DotLayer, DrawsAsQPainterDrawingTheDotsOneByOne)
{
    QImage icon(10, 10, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor("white"), 1));
        p.setBrush(QColor(52, 152, 219, 200));  // see-through, so every dot below shows
        p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
    }
    // Three chunks of a spiral with jitter that winds over itself: dense piles at low zooms,
    // separate dots at high ones, where the outer chunks grow too wide to be kept composited
    // (from zoom 17) and reach past the frame.
    const QPointF centre = mercator::to_world(37.55, 126.98);
    std::vector<LatLon> points;
    uint32_t seed = 5;
    auto jitter = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1 << 24) - 0.5) * 4e-7;
    };
    for (int i = 0; i < 10000; ++i) {
        const double t = i * 0.004, radius = 2e-6 + 4e-7 * t;
        points.push_back(mercator::from_world(
            centre + QPointF(radius * std::cos(t) + jitter(), radius * std::sin(t) + jitter())));
    }
    const path_chunks::Geometry geometry = path_chunks::make(points);
    ASSERT_EQ(geometry.chunks.size(), 3u);
    HeavyLayers::Dots dots{&geometry, &icon};

    struct Case {
        int zoom;
        bool avx2;
        int dpr;  // 2: the icon, made for 1, is enlarged
    };
    std::vector<Case> cases;
    for (const int zoom : {14, 16, 17, 18})
        for (const Case c : {Case{zoom, true, 1}, Case{zoom, false, 1}, Case{zoom, true, 2}})
            cases.push_back(c);
    for (const auto [zoom, avx2, dpr] : cases) {
        set_avx2_enabled(avx2);
        HeavyLayers::Frame f;
        f.s = 256.0 * std::pow(2.0, zoom);
        f.w = 420;
        f.h = 300;
        f.dpr = dpr;
        f.gx = std::floor(centre.x() * f.s) - 190;
        f.gy = std::floor(centre.y() * f.s) - 140;
        HeavyLayers layers;
        layers.update(f, {}, {dots}, {}, 0);
        layers.update(f, {}, {dots}, {}, 1);  // drawn again from what is kept

        QImage plain(f.w * dpr, f.h * dpr, QImage::Format_ARGB32_Premultiplied);
        plain.setDevicePixelRatio(dpr);
        plain.fill(Qt::transparent);
        QPainter p(&plain);
        int drawn = 0;
        for (const path_chunks::ChunkRef& c : geometry.chunks) {
            std::set<std::pair<double, double>> seen;
            for (const QPointF& g : c->reduced(f.s).dots) {
                if (!seen.emplace(std::floor(g.x()), std::floor(g.y())).second)
                    continue;
                p.drawImage(QRectF(std::round(g.x() - 5) - f.gx, std::round(g.y() - 5) - f.gy, 10, 10), icon);
                ++drawn;
            }
        }
        p.end();
        const QImage& fast = layers.icons();
        ASSERT_EQ(fast.size(), plain.size());
        int worst = 0, covered = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QRgb a = fast.pixel(x, y), b = plain.pixel(x, y);
                covered += qAlpha(b) != 0;
                for (int shift : {0, 8, 16, 24})
                    worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
            }
        EXPECT_LE(worst, 3) << "zoom " << zoom << (avx2 ? "" : ", SSE2") << ", pixel ratio " << dpr;
        EXPECT_GT(covered, 3000) << "zoom " << zoom;
        EXPECT_GT(drawn, 300) << "zoom " << zoom;
    }
    set_avx2_enabled(true);
}

// A frame at a new scale makes the kept dots of its many chunks on two threads; a chunk's dots
// must come out as when each is made on its own, which here happens through frames of a pixel,
// each reaching a chunk or two, before the whole frame is drawn from what they kept. Two icons
// on one line put every chunk in two jobs.
TEST(DotLayer, DotsMadeOnTwoThreadsDrawAsThoseMadeOneByOne)
{
    auto disc = [](QColor fill) {
        QImage icon(10, 10, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.5, 0.5, 9, 9));
        return icon;
    };
    const QImage blue = disc(QColor(52, 152, 219, 200)), red = disc(QColor(200, 40, 40, 120));
    for (const int dpr : {1, 2}) {
        HeavyLayers::Frame f;
        f.s = 256.0 * std::pow(2.0, 16);
        f.w = 420;
        f.h = 300;
        f.dpr = dpr;
        const QPointF centre = mercator::to_world(37.55, 126.98);
        f.gx = std::floor(centre.x() * f.s) - 210;
        f.gy = std::floor(centre.y() * f.s) - 150;
        // Six rows across the frame that wiggle, thick with vertices: twenty chunks.
        std::vector<LatLon> points;
        const int n = 20 * int(path_chunks::chunk_size);
        uint32_t seed = 11;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = double(i) / n * 6, row = std::floor(t), u = t - row;
            const double x = 20 + 380 * (int(row) % 2 ? 1 - u : u);
            const double y = 40 + 44 * row + 6 * std::sin(u * 40) + (double(seed >> 8) / double(1 << 24) - 0.5);
            points.push_back(mercator::from_world(QPointF((f.gx + x) / f.s, (f.gy + y) / f.s)));
        }
        const path_chunks::Geometry geometry = path_chunks::make(points);
        ASSERT_EQ(geometry.chunks.size(), 20u);
        const std::vector<HeavyLayers::Dots> dots{{&geometry, &blue}, {&geometry, &red}};

        HeavyLayers together;
        together.update(f, {}, dots, {}, 0);

        HeavyLayers one_by_one;
        for (const path_chunks::ChunkRef& c : geometry.chunks) {
            HeavyLayers::Frame pixel = f;
            pixel.gx = std::floor(c->bounds.center().x() * f.s);
            pixel.gy = std::floor(c->bounds.center().y() * f.s);
            pixel.w = pixel.h = 1;
            one_by_one.update(pixel, {}, dots, {}, 0);
        }
        one_by_one.update(f, {}, dots, {}, 0);
        EXPECT_EQ(together.icons(), one_by_one.icons()) << "pixel ratio " << dpr;
        int covered = 0;
        for (int y = 0; y < together.icons().height(); ++y)
            for (int x = 0; x < together.icons().width(); ++x)
                covered += qAlpha(together.icons().pixel(x, y)) != 0;
        EXPECT_GT(covered, 20000 * dpr * dpr);
    }
}

// The stroke rasteriser's AVX2 rows give every pixel the cover of its scalar loop, to the bit:
// lines of every width and direction, single points, lines leaving the mask and clips cutting
// through them, ending at the mask's last pixel.
TEST(StrokeMask, Avx2RowsCoverAsTheScalarLoop)
{
    const QSize size(203, 117);
    uint32_t seed = 11;
    auto next = [&](double lo, double hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(seed >> 8) / double(1 << 24);
    };
    std::vector<std::vector<QPointF>> lines;
    for (int i = 0; i < 60; ++i) {
        std::vector<QPointF> line;
        const int n = i % 7 == 0 ? 1 : 2 + i % 5;
        for (int k = 0; k < n; ++k)
            line.emplace_back(next(-20, size.width() + 20), next(-20, size.height() + 20));
        lines.push_back(line);
    }
    lines.push_back({QPointF(size.width() - 0.5, size.height() - 0.5), QPointF(size.width() - 30.3, size.height() - 0.2)});
    const std::vector<QRect> clips{QRect(QPoint(0, 0), size), QRect(13, 7, 61, 90), QRect(150, 0, 53, 117)};
    QImage images[2];
    for (int scalar = 0; scalar < 2; ++scalar) {
        set_avx2_enabled(!scalar);
        fast_raster::StrokeMask mask;
        mask.resize(size);
        QImage& out = images[scalar];
        out = QImage(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        for (size_t i = 0; i < lines.size(); ++i) {
            const QRect clip = clips[i % clips.size()];
            mask.clear(clip);
            mask.stroke(lines[i].data(), lines[i].size(), 0.5 + double(i % 9) * 1.1, clip);
            mask.composite(out, clip, QColor::fromHsv(int(i * 37) % 360, 200, 220, 140 + int(i % 4) * 38));
        }
    }
    set_avx2_enabled(true);
    EXPECT_EQ(images[0], images[1]);
    int painted = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            painted += qAlpha(images[1].pixel(x, y)) != 0;
    EXPECT_GT(painted, size.width() * size.height() / 3);
}

}  // namespace
