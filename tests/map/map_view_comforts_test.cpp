/*
 * Drives a shown 600 × 400 map view with synthetic mouse and key events and checks what the user
 * would notice: clicks against drags, keyboard panning and zooming, the scale bar, fitting to
 * points and sharp tiles on dense screens. Tiles come from an in-process provider, so the tile
 * server address is a placeholder. The fixture installs that provider before it creates the view
 * and destroys the view before it takes the provider away. Expected pixel positions rest on the
 * centre being at (300, 200).
 */
#include <QImage>
#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "map/map_view.h"
#include "map/mercator.h"
#include "map/tile_layer.h"
#include "support/wait_for.h"

namespace {

// Answers every tile with a one-pixel checkerboard and records the zoom levels asked for.
struct CheckerProvider {
    // The installed function copies both pointers, so the mutex and the set stay alive for as long
    // as the provider does, even if this struct is gone. The lock lets the provider record from
    // another thread while a test reads.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::set<int>> zooms = std::make_shared<std::set<int>>();
    void install() const
    {
        MapView::install_tile_provider([m = mutex, z = zooms](TileLayer& layer, int zoom, int x, int y) {
            QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
            for (int r = 0; r < 256; ++r)
                for (int c = 0; c < 256; ++c)
                    tile.setPixel(c, r, (r + c) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
            {
                std::lock_guard lock(*m);
                z->insert(zoom);
            }
            layer.cache_put(zoom, x, y, tile);
            return tile;
        });
    }
    std::set<int> asked() const
    {
        // The set is copied under the lock, so the caller can look at it without holding the
        // mutex.
        std::lock_guard lock(*mutex);
        return *zooms;
    }
};

class MapComforts : public testing::Test {
protected:
    void SetUp() override
    {
        provider.install();
        view = std::make_unique<MapView>();
        view->resize(600, 400);
        view->set_tile_server("http://127.0.0.1:1/{z}/{x}/{y}.png", 19);
        view->set_position(37.5665, 126.978);
        view->set_zoom(12);
        view->show();
        // A fatal failure here keeps the test body from running, so no events are sent to a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        MapView::install_tile_provider(nullptr);
    }
    CheckerProvider provider;
    std::unique_ptr<MapView> view;
};

struct MoveCase {
    int distance;  // pixels between press and release, along a diagonal
    bool click;
};

class ClickOrDrag : public MapComforts, public testing::WithParamInterface<MoveCase> {};

// The limit lies between 3 and 4 pixels: a release 3 pixels away is still a click, reported at the
// release point, and one 4 pixels away pans. The pointer moves in x alone, so comparing longitudes
// is enough to tell whether the map moved.
TEST_P(ClickOrDrag, FewPixelsClickMoreDrag)
{
    const MoveCase& c = GetParam();
    std::vector<QPoint> clicks;
    view->add_surface_handler(MapView::SurfaceEvent::Click, [&](QPoint p) {
        clicks.push_back(p);
        // False leaves the event unconsumed, so the handler watches without stopping the pan.
        return false;
    });
    const LatLon before = view->center();
    const QPoint from(300, 200), to = from + QPoint(c.distance, 0);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.get(), to);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
    EXPECT_EQ(clicks.size(), c.click ? 1u : 0u);
    if (c.click)
        EXPECT_EQ(clicks[0], to);
    EXPECT_EQ(view->center().lon != before.lon, !c.click);
}

INSTANTIATE_TEST_SUITE_P(Table, ClickOrDrag,
                         testing::Values(MoveCase{0, true}, MoveCase{2, true}, MoveCase{3, true}, MoveCase{4, false},
                                         MoveCase{60, false}));

// The click lands 2 pixels right of and 1 below the marker's position, within its 12-pixel icon,
// while (330, 200) is 30 pixels away. The handler captures take by reference, so the same handler
// first lets the click through to the marker and then keeps it.
TEST_F(MapComforts, AClickTakenByAHandlerNeverReachesTheMarkerBelow)
{
    int marker_clicks = 0;
    QImage icon(12, 12, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    view->set_marker(37.5665, 126.978, "", icon, {}, [&](const MarkerRef&) { ++marker_clicks; });
    EXPECT_TRUE(view->has_clickable_marker_at(QPoint(302, 201)));
    EXPECT_FALSE(view->has_clickable_marker_at(QPoint(330, 200)));
    bool take = false;
    view->add_surface_handler(MapView::SurfaceEvent::Click, [&](QPoint) { return take; });
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(302, 201));
    EXPECT_EQ(marker_clicks, 1);
    take = true;
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(302, 201));
    EXPECT_EQ(marker_clicks, 1);
}

struct KeyCase {
    Qt::Key key;
    double dx, dy;  // sign of the centre's move in pixels
    double dzoom;
};

class Keys : public MapComforts, public testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, PanAndZoom)
{
    const KeyCase& c = GetParam();
    const LatLon before = view->center();
    QTest::keyClick(view.get(), c.key);
    const QPointF moved = view->latlon_to_pixel(before);  // where the old centre went
    EXPECT_EQ(view->zoom(), 12 + c.dzoom);
    // The pixel check applies to panning keys. For the right arrow the old centre must now lie at
    // x = 220, and 300 - 220 = 80 = 1 × 80.
    if (c.dzoom == 0) {
        EXPECT_NEAR(300 - moved.x(), c.dx * 80, 1e-6);
        EXPECT_NEAR(200 - moved.y(), c.dy * 80, 1e-6);
    }
}

// Equal and Underscore share their keys with plus and minus on a US keyboard, so zooming in works
// without Shift and zooming out with it.
INSTANTIATE_TEST_SUITE_P(Table, Keys,
                         testing::Values(KeyCase{Qt::Key_Left, -1, 0, 0}, KeyCase{Qt::Key_Right, 1, 0, 0},
                                         KeyCase{Qt::Key_Up, 0, -1, 0}, KeyCase{Qt::Key_Down, 0, 1, 0},
                                         KeyCase{Qt::Key_Plus, 0, 0, 1}, KeyCase{Qt::Key_Equal, 0, 0, 1},
                                         KeyCase{Qt::Key_Minus, 0, 0, -1}, KeyCase{Qt::Key_Underscore, 0, 0, -1}));

struct ScaleCase {
    double lat, zoom;
    const char* label;
};

class ScaleBar : public MapComforts, public testing::WithParamInterface<ScaleCase> {};

// The bar is a round length that takes at most 120 px, and its pixels are that length.
TEST_P(ScaleBar, RoundLengthInPixels)
{
    const ScaleCase& c = GetParam();
    view->set_position(c.lat, 127);
    view->set_zoom(c.zoom);
    const auto [px, label] = view->scale_bar();
    EXPECT_EQ(label, QString::fromUtf8(c.label));
    // Web Mercator ground resolution. On the equator at zoom 12 it is 40075016.686 / (256 × 4096)
    // = 38.2 m, so 2 km takes about 52 pixels and 5 km would take 131, too many.
    const double metres_per_px = 40075016.686 * std::cos(c.lat * M_PI / 180) / (256 * std::exp2(c.zoom));
    const double metres = label.endsWith(" km") ? label.chopped(3).toDouble() * 1000 : label.chopped(2).toDouble();
    // The tolerance is the ground length of one pixel, which leaves room for a bar rounded to
    // whole pixels.
    EXPECT_NEAR(px * metres_per_px, metres, metres_per_px);
    EXPECT_LE(px, 120);
    // Round lengths go 1, 2, 5, 10, and the widest step, from 2 to 5, is a factor of 2.5. The
    // longest that fits therefore takes more than 48 pixels, less one for rounding.
    EXPECT_GT(px, 120 / 2.5 - 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleBar,
                         testing::Values(ScaleCase{0, 0, "10000 km"}, ScaleCase{0, 12, "2 km"},
                                         ScaleCase{37.5, 16, "200 m"}, ScaleCase{37.5, 19, "20 m"},
                                         ScaleCase{60, 19, "10 m"}));

TEST_F(MapComforts, ScaleBarIsDrawnInTheLowerLeftCorner)
{
    const QImage shot = view->grab().toImage();
    const auto [px, label] = view->scale_bar();
    // Samples the middle of the bar, 10 pixels from the left and 12 above the bottom. The grabbed
    // image is in device pixels, hence the factors.
    const QRgb bar = shot.pixel(int(10 * shot.devicePixelRatio() + px * shot.devicePixelRatio() / 2),
                                int((view->height() - 12) * shot.devicePixelRatio()));
    EXPECT_LT(qGray(bar), 80);
}

TEST_F(MapComforts, FitShowsEveryPointAtTheLargestWholeZoom)
{
    const std::vector<LatLon> points{{37.50, 126.90}, {37.60, 127.05}, {37.55, 126.95}};
    view->fit_to(points);
    const double zoom = view->zoom();
    EXPECT_EQ(zoom, std::floor(zoom));
    // Reads the view's current state on each call, so it can be asked again after the zoom
    // changes. The limits leave a margin of 30 pixels on each side of 600 × 400.
    auto inside = [&] {
        for (const LatLon& p : points) {
            const QPointF px = view->latlon_to_pixel(p);
            if (px.x() < 30 - 1e-6 || px.y() < 30 - 1e-6 || px.x() > 570 + 1e-6 || px.y() > 370 + 1e-6)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(inside());
    // One level deeper must push at least one point out of the margin, which shows that the fitted
    // zoom was the largest.
    view->set_zoom(zoom + 1);
    EXPECT_FALSE(inside());

    // A single point has no extent to derive a zoom from; the expected result is the point centred
    // at zoom 16.
    view->fit_to({{35.1, 129.0}});
    EXPECT_EQ(view->zoom(), 16);
    EXPECT_NEAR(view->center().lat, 35.1, 1e-9);
    EXPECT_NEAR(view->center().lon, 129.0, 1e-9);
}

// Run with a device pixel ratio of 2 (the map_hidpi test): tiles of the next zoom, drawn one
// tile pixel to one screen pixel.
TEST_F(MapComforts, HiDpiFetchesTheNextZoomAndDrawsItCrisp)
{
    if (view->devicePixelRatioF() < 2)
        GTEST_SKIP() << "needs a device pixel ratio of 2";
    view->set_zoom(12);
    QTest::qWait(200);
    wait_for([&] { return !provider.asked().empty(); }, 2000);
    view->repaint();
    QTest::qWait(200);
    view->repaint();
    // Ratio 2 adds log2(2) = 1 to zoom 12. Recording began before the view existed, so this also
    // fails if the first paint asked for another level.
    EXPECT_EQ(provider.asked(), std::set<int>{13});
    const QImage shot = view->grab().toImage();
    // The loop below reads device pixels, 600 × 2 across, so a different size would put it
    // somewhere else.
    ASSERT_EQ(shot.width(), 1200);
    // Away from the zoom buttons and the corner texts, neighbouring pixels alternate.
    int sharp = 0, total = 0;
    for (int y = 300; y < 500; ++y)
        for (int x = 500; x < 700; ++x) {
            ++total;
            // Black and white neighbours differ by 255. A scaled or half-pixel-shifted tile would
            // mix them towards grey and fall below 200.
            sharp += std::abs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(x + 1, y))) > 200 ? 1 : 0;
        }
    EXPECT_EQ(sharp, total);
}

}  // namespace
