#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "map/map_view.h"
#include "map/tile_layer.h"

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

}  // namespace
