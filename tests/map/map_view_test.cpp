/*
 * Tests the map view from the outside: tile addresses, coordinate conversion, caching, zoom
 * limits, input handlers, and the drawing of markers and paths. A provider that answers with solid
 * tiles and counts its calls stands in for the network. The view starts hidden; tests that need
 * input or tile loading show it and wait for the window, while the drawing tests render it into an
 * image and read single pixels. Markers, paths and polygons are shared handles that a test may
 * keep after the view has dropped them.
 */
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

#include "map/map_view.h"
#include "map/mercator.h"
#include "map/tile_layer.h"
#include "support/wait_for.h"

namespace {

struct UrlCase {
    const char* tile_template;
    const char* url;
};

class TileUrl : public testing::TestWithParam<UrlCase> {};

// The arguments are zoom 7, x 109, y 49, whatever order the template names them in.
TEST_P(TileUrl, ReplacesEveryPlaceholder)
{
    EXPECT_EQ(tile_url(QString::fromUtf8(GetParam().tile_template), 7, 109, 49), QString::fromUtf8(GetParam().url));
}

// A placeholder that occurs twice is replaced twice, a template without any comes back unchanged,
// and names must match exactly: an upper-case X or a space inside the braces is left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, TileUrl,
    testing::Values(UrlCase{"https://h/{z}/{x}/{y}.png", "https://h/7/109/49.png"},
                    UrlCase{"https://h/vt/lyrs=s&x={x}&y={y}&z={z}&s=Ga", "https://h/vt/lyrs=s&x=109&y=49&z=7&s=Ga"},
                    UrlCase{"http://h/{y}/{x}/{z}?a={z}&b={x}{x}", "http://h/49/109/7?a=7&b=109109"},
                    UrlCase{"http://h/static.png", "http://h/static.png"},
                    UrlCase{"http://h/{X}/{ y}", "http://h/{X}/{ y}"}));

// Counts provider calls and answers with a solid tile.
struct CountingProvider {
    // Atomic, as the provider may count on another thread while a test reads, and shared, so that
    // the installed function can keep the counter alive by itself.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    void install() const
    {
        auto c = calls;
        MapView::install_tile_provider([c](TileLayer& view, int z, int x, int y) {
            c->fetch_add(1);
            QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
            tile.fill(QColor(200, 220, 240));
            view.cache_put(z, x, y, tile);
            return tile;
        });
    }
};

class MapViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        provider.install();
        view = std::make_unique<MapView>();
        view->resize(600, 400);
        view->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        view->set_position(37.5665, 126.978);
        view->set_zoom(12);
    }
    void TearDown() override
    {
        // The view goes first, so it is never alive without the provider it was set up with.
        view.reset();
        MapView::install_tile_provider(nullptr);
    }
    CountingProvider provider;
    std::unique_ptr<MapView> view;
};

TEST_F(MapViewTest, CornerPixelsConvertToTheViewsCorners)
{
    const LatLon c = view->pixel_to_latlon(300, 200);
    EXPECT_NEAR(c.lat, 37.5665, 1e-9);
    EXPECT_NEAR(c.lon, 126.978, 1e-9);
    // Latitude grows upwards while pixel y grows downwards, so the top left corner has the larger
    // latitude and the smaller longitude.
    const LatLon tl = view->pixel_to_latlon(0, 0);
    const LatLon br = view->pixel_to_latlon(600, 400);
    EXPECT_GT(tl.lat, c.lat);
    EXPECT_LT(tl.lon, c.lon);
    EXPECT_LT(br.lat, c.lat);
    EXPECT_GT(br.lon, c.lon);
    // At zoom 12 a pixel is 360 / (256 * 4096) degrees of longitude.
    EXPECT_NEAR(br.lon - tl.lon, 600 * 360.0 / (256 * 4096), 1e-9);
    const QPointF back = view->latlon_to_pixel(br);
    EXPECT_NEAR(back.x(), 600, 1e-6);
    EXPECT_NEAR(back.y(), 400, 1e-6);
}

TEST_F(MapViewTest, SettingTheSameSourceAgainDropsTheCacheAndRequestsAgain)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // At a pixel ratio of 1, 600 × 400 pixels touch at least 3 columns and 2 rows of 256-pixel
    // tiles, so at least 6 tiles must arrive.
    ASSERT_TRUE(wait_for([&] { return view->layer().cache_count() >= 6; }));
    // Lets requests still under way finish, so that first is a settled total to compare with.
    QTest::qWait(100);
    const int first = provider.calls->load();
    ASSERT_GT(first, 0);
    view->repaint();
    QTest::qWait(100);
    EXPECT_EQ(provider.calls->load(), first) << "a cached tile is not asked for again";

    view->set_tile_server(view->tile_template(), view->max_zoom());
    // Checked before the event loop runs again: the cache must be empty as soon as the call
    // returns, before new tiles can fill it.
    EXPECT_EQ(view->layer().cache_count(), 0);
    // The same view needs the same tiles, so the second round has to bring the count to at least
    // twice the first.
    ASSERT_TRUE(wait_for([&] { return provider.calls->load() >= 2 * first; }));
}

TEST_F(MapViewTest, NoZoomAboveTheMaximum)
{
    view->set_zoom(25);
    EXPECT_DOUBLE_EQ(view->zoom(), 19);
    view->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 22);
    view->set_zoom(22);
    EXPECT_DOUBLE_EQ(view->zoom(), 22);
    // Lowering the maximum below the current zoom pulls the view from 22 down to 19 at once, with
    // no call to set_zoom.
    view->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
    EXPECT_DOUBLE_EQ(view->zoom(), 19);
}

TEST_F(MapViewTest, RemovingTwiceAndAfterRemoveAllIsHarmless)
{
    MarkerRef m = view->set_marker(37.5, 127.0, "A");
    PathRef p = view->set_path({{37.5, 127.0}, {37.6, 127.1}}, "red", 4);
    PolygonRef g = view->set_polygon({{37.5, 127.0}, {37.6, 127.1}, {37.5, 127.1}}, "#3498DB", 2, "track_area");
    view->remove(m);
    view->remove(m);
    view->remove(p);
    view->remove(p);
    EXPECT_TRUE(view->markers().empty());
    EXPECT_TRUE(view->paths().empty());
    view->delete_all_polygons();
    // The polygon has already gone with delete_all_polygons, so this handle refers to something
    // the view no longer lists.
    view->remove(g);
    EXPECT_TRUE(view->polygons().empty());
    EXPECT_FALSE(g->shown());
    // An empty handle is accepted as well, so callers need no check of their own.
    view->remove(MarkerRef());
    // The handle still reads as placed.
    EXPECT_EQ(m->text(), QStringLiteral("A"));
    EXPECT_EQ(p->points.size(), 2u);
}

// Handlers that return false see the events while the view still pans. Removing one goes by event
// type and id and must leave handlers of other events in place.
TEST_F(MapViewTest, SurfaceHandlersRunBesidePanning)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    std::vector<QPoint> presses, moves;
    const int press_id = view->add_surface_handler(MapView::SurfaceEvent::Press, [&](QPoint p) {
        presses.push_back(p);
        return false;
    });
    view->add_surface_handler(MapView::SurfaceEvent::Motion, [&](QPoint p) {
        moves.push_back(p);
        return false;
    });
    const LatLon before = view->center();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(150, 130));
    QTest::mouseMove(view.get(), QPoint(200, 160));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(200, 160));
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], QPoint(100, 100));
    // At least two, as the windowing system may add moves of its own.
    EXPECT_GE(moves.size(), 2u);
    const LatLon after = view->center();
    // The ground follows the pointer: dragged right and down, the map brings land from the west
    // and north into view, so the centre's longitude falls and its latitude rises.
    EXPECT_LT(after.lon, before.lon) << "dragging right moves the map east";
    EXPECT_GT(after.lat, before.lat);

    view->remove_surface_handler(MapView::SurfaceEvent::Press, press_id);
    EXPECT_EQ(view->surface_handler_count(MapView::SurfaceEvent::Press), 0);
    EXPECT_EQ(view->surface_handler_count(MapView::SurfaceEvent::Motion), 1);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(presses.size(), 1u);
}

// The first double click shows that zooming works, 12 to 13. With a handler that returns true the
// second must leave the zoom at 13.
TEST_F(MapViewTest, ConsumedDoubleClickDoesNotZoom)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_DOUBLE_EQ(view->zoom(), 13);
    view->add_surface_handler(MapView::SurfaceEvent::DoubleClick, [](QPoint) { return true; });
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_DOUBLE_EQ(view->zoom(), 13);
}

TEST_F(MapViewTest, ClickOnAMarkerCallsItsHandler)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    MarkerRef clicked;
    QImage icon(12, 12, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    MarkerRef m = view->set_marker(37.5665, 126.978, "", icon, {}, [&](const MarkerRef& r) { clicked = r; });
    // 3 pixels right of and 2 above the marker's position, well within its 12-pixel icon.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(303, 198));
    EXPECT_EQ(clicked, m);
    // Cleared so that the handle from the first click cannot pass for a result of the second.
    clicked = nullptr;
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(330, 230));
    EXPECT_EQ(clicked, nullptr);
}

// Height of the band of rows holding pixels near the marker text's colour.
int text_height(const QImage& image, QColor color)
{
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            // The summed channel difference allows for antialiased edges, which are not exactly
            // the text colour.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 60) {
                if (first < 0)
                    first = y;
                last = y;
                // Leaves the inner loop: one matching pixel is enough for a row.
                break;
            }
        }
    // Rows 10 to 21 give 12. Gaps between text lines count too, and an image without a match gives
    // 0.
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(MapViewTest, MarkerTextWithALineBreakShowsTwoLines)
{
    auto draw = [&](const QString& text) {
        // The previous text has to go first, or its rows would be measured along with the new
        // ones.
        view->delete_all_markers();
        view->set_marker(37.5665, 126.978, text, {}, "purple");
        QImage image(view->size(), QImage::Format_RGB32);
        view->render(&image);
        return text_height(image, QColor("purple"));
    };
    const int one = draw(QStringLiteral("면적: 1 m²"));
    const int two = draw(QStringLiteral("면적:\n1 m²"));
    // Guards the comparison below: with no text found, one would be 0 and nearly any height would
    // pass as two lines.
    ASSERT_GT(one, 3);
    EXPECT_GT(two, one * 3 / 2);
}

TEST_F(MapViewTest, DrawnLayersFollowAddsRemovesAndPans)
{
    QImage icon(10, 10, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(0, 200, 0));
    std::vector<LatLon> line;
    // The vertices lie 0.1 pixel apart, from x = 100 to 399.9 at y = 300, so line[1500] is at x =
    // 250.
    for (int i = 0; i < 3000; ++i)  // long enough for the view's own rasteriser
        line.push_back(view->pixel_to_latlon(100 + i * 0.1, 300));
    auto frame = [&] {
        QImage image(view->size(), QImage::Format_RGB32);
        view->render(&image);
        return image;
    };
    auto color_at = [&](const QImage& image, QPointF at) { return QColor(image.pixel(at.toPoint())); };
    const LatLon spot = view->pixel_to_latlon(200, 100);

    // Draws once with nothing on the map, so the marker and path have to show up in a view that
    // has already been painted.
    frame();
    MarkerRef m = view->set_marker(spot.lat, spot.lon, {}, icon);
    PathRef p = view->set_path(line, "blue", 4);
    QImage image = frame();
    EXPECT_EQ(color_at(image, view->latlon_to_pixel(spot)), QColor(0, 200, 0));
    EXPECT_EQ(color_at(image, {250, 300}), QColor(Qt::blue));

    // Panned a little (what was drawn is reused) and then beyond what was drawn ahead.
    for (const QPointF shift : {QPointF(-100, 20), QPointF(-200, 0)}) {
        const LatLon c = view->pixel_to_latlon(300 + shift.x(), 200 + shift.y());
        view->set_position(c.lat, c.lon);
        image = frame();
        EXPECT_EQ(color_at(image, view->latlon_to_pixel(spot)), QColor(0, 200, 0));
        EXPECT_EQ(color_at(image, view->latlon_to_pixel(line[1500])), QColor(Qt::blue));
    }

    view->remove(m);
    view->remove(p);
    image = frame();
    EXPECT_NE(color_at(image, view->latlon_to_pixel(spot)), QColor(0, 200, 0));
}

// A long path drawn anew after an edit reuses what it shares with the path it replaces; the
// picture must be that of the new vertices, also when the old list was changed in place.
TEST_F(MapViewTest, RedrawnLongPathShowsItsNewVertices)
{
    std::vector<LatLon> line;
    for (int i = 0; i < 3000; ++i)
        line.push_back(view->pixel_to_latlon(100 + i * 0.1, 300));
    auto blue_at = [&](QPointF at) {
        QImage image(view->size(), QImage::Format_RGB32);
        view->render(&image);
        return QColor(image.pixel(at.toPoint())) == QColor(Qt::blue);
    };
    PathRef path = view->set_path(line, "blue", 4);
    // 180 pixels above the line, so this pixel turns blue only if the path really runs through the
    // extra vertex.
    const QPointF detour(250, 120);
    const LatLon far = view->pixel_to_latlon(detour.x(), detour.y());

    struct Step {
        const char* what;
        std::function<void(std::vector<LatLon>&)> edit;
        bool detour_shown;
    };
    // The steps come in pairs, the second undoing the first, so a stale picture shows up either as
    // a missing detour or as one that stays. The neighbours of vertex 1500 lie 0.1 pixel to either
    // side, so (250, 300) stays blue throughout.
    const std::vector<Step> steps{
        {"insert in the middle", [&](auto& v) { v.insert(v.begin() + 1500, far); }, true},
        {"remove it again", [&](auto& v) { v.erase(v.begin() + 1500); }, false},
        {"move a vertex", [&](auto& v) { v[1500] = far; }, true},
        {"move it back", [&](auto& v) { v[1500] = line[1500]; }, false},
        {"append at the end", [&](auto& v) { v.push_back(far); }, true},
        {"drop the end", [&](auto& v) { v.pop_back(); }, false},
    };
    std::vector<LatLon> now = line;
    bool hold_the_old_path = false;
    for (const Step& step : steps) {
        step.edit(now);
        // As the track editor does: change the drawn list in place, remove, draw anew. Every
        // other time someone still holds the removed path, whose points must stay readable.
        path->points = now;
        view->remove(path);
        // A second handle to the same path object, held in the second, fourth and sixth steps.
        const PathRef held = hold_the_old_path ? path : nullptr;
        // Gives up the test's own reference before the new path is made, so that in the other
        // rounds the test no longer keeps the old one alive.
        path = nullptr;
        path = view->set_path(now, "blue", 4);
        EXPECT_EQ(path->points, now) << step.what;
        // Drawing the new path must not empty or alter the points of a removed path that someone
        // still holds.
        if (held)
            EXPECT_EQ(held->points, now) << step.what;
        hold_the_old_path = !hold_the_old_path;
        EXPECT_EQ(blue_at(detour), step.detour_shown) << step.what;
        EXPECT_TRUE(blue_at({250, 300})) << step.what;
    }
}

// The points cover the origin, north-east, south-west, and a place close to both the Mercator
// latitude limit near 85.05 and the 180° meridian, where rounding or wrapping errors would show
// first.
TEST_F(MapViewTest, WorldCoordinatesRoundTrip)
{
    for (const LatLon p : {LatLon{0, 0}, LatLon{37.5665, 126.978}, LatLon{-33.9, -70.6}, LatLon{85, 179.9}}) {
        const LatLon back = mercator::from_world(mercator::to_world(p));
        EXPECT_NEAR(back.lat, p.lat, 1e-9);
        EXPECT_NEAR(back.lon, p.lon, 1e-9);
    }
}

}  // namespace
