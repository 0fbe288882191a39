#include <QChart>
#include <QChartView>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

#include "support/wait_for.h"

#include "gpx/elevation_profile.h"
#include "gpx/profile_fill.h"
#include "gpx/gpx_test_support.h"
#include "support/app_fixture.h"
#include "support/editor_fixture.h"

TEST(ElevationProfile, SmallProfilesAreKeptWhole)
{
    const std::vector<double> d{0, 0.5, 0.5, 2}, e{10, -3, 7, 0};
    const auto out = reduce_profile(d, e, 1);
    EXPECT_EQ(out, (std::vector<QPointF>{{0, 10}, {0.5, -3}, {0.5, 7}, {2, 0}}));
    EXPECT_TRUE(reduce_profile({}, {}, 100).empty());
}

TEST(ElevationProfile, AMillionPointsKeepEveryColumnsExtremes)
{
    const size_t n = 1'000'000;
    const int columns = 800;
    std::mt19937 rng(3);
    std::normal_distribution<double> step(0, 1);
    std::vector<double> d(n), e(n);
    double h = 500;
    for (size_t i = 0; i < n; ++i) {
        d[i] = i * 0.00013 + (i > n / 2 ? 7.0 : 0.0);  // a jump, as between two segments
        h += step(rng);
        e[i] = i == 123457 ? -2000 : i == 765432 ? 9000 : h;  // lone spikes must survive
    }
    const auto out = reduce_profile(d, e, columns);
    ASSERT_LE(out.size(), size_t(columns) * 4);
    EXPECT_EQ(out.front(), QPointF(d.front(), e.front()));
    EXPECT_EQ(out.back(), QPointF(d.back(), e.back()));
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE(out[i - 1].x(), out[i].x());

    // In each column, the lowest and highest of the kept points are those of all points.
    const double span = d.back() - d.front();
    auto column = [&](double x) { return std::min(columns - 1, int((x - d.front()) / span * columns)); };
    std::vector<double> lo(columns, 1e300), hi(columns, -1e300), klo(columns, 1e300), khi(columns, -1e300);
    for (size_t i = 0; i < n; ++i) {
        lo[column(d[i])] = std::min(lo[column(d[i])], e[i]);
        hi[column(d[i])] = std::max(hi[column(d[i])], e[i]);
    }
    for (const QPointF& p : out) {
        klo[column(p.x())] = std::min(klo[column(p.x())], p.y());
        khi[column(p.x())] = std::max(khi[column(p.x())], p.y());
    }
    EXPECT_EQ(klo, lo);
    EXPECT_EQ(khi, hi);
}

// The pane on its own, below a real map view, with the track editor whose lines it follows.
// The fill's outline keeps each slice's highest point and both ends; filled under the line
// drawn on top, it looks as a fill through every point does.
TEST(ElevationProfile, TheFillOutlineLooksAsTheFillThroughEveryPoint)
{
    const int columns = 500;
    std::mt19937 rng(9);
    std::normal_distribution<double> step(0, 3);
    std::vector<double> d, e;
    double h = 60;
    for (int i = 0; i < 200'000; ++i) {
        d.push_back(i * 0.0001);
        h = std::clamp(h + step(rng), 5.0, 140.0);
        e.push_back(i == 77'777 ? 1 : h);  // a lone dip
    }
    const std::vector<QPointF> points = reduce_profile(d, e, columns);
    const std::vector<QPointF> outline = fill_outline(points, columns);
    ASSERT_LE(outline.size(), size_t(columns) + 2);
    EXPECT_EQ(outline.front(), points.front());
    EXPECT_EQ(outline.back(), points.back());
    EXPECT_EQ(fill_outline(outline, columns), outline);  // one a slice already

    // Drawn as the chart does: the fill at 30 % under a line 1.5 points wide.
    const auto draw = [&](const std::vector<QPointF>& top) {
        QImage image(columns, 150, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const auto at = [&](QPointF v) { return QPointF(v.x() / d.back() * (columns - 1), 145 - v.y()); };
        QPolygonF fill;
        for (const QPointF& v : top)
            fill << at(v);
        fill << at({d.back(), 0}) << at({0, 0});
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(231, 76, 60, 77));
        p.drawPolygon(fill);
        p.setPen(QPen(QColor(231, 76, 60), 1.5 * 100 / 72, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
        for (size_t i = 1; i < points.size(); ++i)
            p.drawLine(at(points[i - 1]), at(points[i]));
        return image;
    };
    const QImage full = draw(points), outlined = draw(outline);
    int differ = 0, worst = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = full.pixel(x, y), b = outlined.pixel(x, y);
            const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            worst = std::max(worst, diff);
            differ += diff > 8;
        }
    EXPECT_LE(worst, 40);
    EXPECT_LE(differ, full.width() * full.height() / 200);
}

struct ProfilePaneTest : EditorBase {
    // The window shown, the map at zoom 16, where at() turns pixels into positions.
    void show_map()
    {
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        map->set_position(37.5, 127.0);
        map->set_zoom(16);
    }
    LatLon at(int x, int y) const { return map->pixel_to_latlon(x, y); }
};

TEST_F(ProfilePaneTest, ThePaneComesAndGoesWithItsChart)
{
    window->show();
    profile->toggle_graph();  // before any import: an empty white pane
    EXPECT_TRUE(profile->graph_visible);
    EXPECT_EQ(paned->count(), 2);
    EXPECT_EQ(paned->widget(1), profile->graph_frame);
    EXPECT_GE(profile->graph_frame->minimumHeight(), 50);
    EXPECT_GE(profile->graph_frame->height(), 50);
    EXPECT_TRUE(charts_of(profile->graph_frame).isEmpty());

    profile->plot_elevation({0, 1, 2}, {5, 6, 7});
    QChartView* chart = charts_of(profile->graph_frame).value(0);
    ASSERT_TRUE(chart);
    profile->toggle_graph();
    EXPECT_FALSE(profile->graph_visible);
    EXPECT_EQ(paned->count(), 1);
    profile->toggle_graph();
    EXPECT_EQ(paned->count(), 2);
    EXPECT_EQ(charts_of(profile->graph_frame), QList<QChartView*>{chart});  // the same chart, kept while hidden
    EXPECT_TRUE(chart->isVisible());
}

TEST_F(AppTest, TwoImportsLeaveOneChart)
{
    dialogs->answer_file(fixture(QStringLiteral("other_track.gpx")));
    app->load_gpx();
    const QPointer<QChartView> first = charts_of(app).value(0);
    ASSERT_TRUE(first);
    dialogs->answer_file(fixture(QStringLiteral("mixed.gpx")));
    dialogs->answer_yes_no(false);
    app->load_gpx();
    EXPECT_TRUE(first.isNull());  // gone at once, not at some later turn of the event loop
    EXPECT_EQ(charts_of(app).size(), 1);
    EXPECT_EQ(profile_line(app)->count(), 8);
}

TEST_F(ProfilePaneTest, TheChartLooksAsAPlainProfile)
{
    for (const auto& [d, e] : {std::pair<std::vector<double>, std::vector<double>>{{0, 1.5, 3}, {120, 80, 150}},
                               std::pair<std::vector<double>, std::vector<double>>{{}, {}}}) {
        SCOPED_TRACE(d.size());
        profile->plot_elevation(d, e);
        const auto views = charts_of(profile->graph_frame);
        ASSERT_EQ(views.size(), 1);
        QChart* chart = views[0]->chart();
        EXPECT_EQ(chart->title(), QStringLiteral("GPX 거리 대 고도 표고도"));
        EXPECT_DOUBLE_EQ(chart->titleFont().pointSizeF(), 10);
        EXPECT_FALSE(chart->legend()->isVisible());
        EXPECT_EQ(chart->backgroundBrush().color(), QColor(Qt::white));

        const auto x_axes = chart->axes(Qt::Horizontal);
        const auto y_axes = chart->axes(Qt::Vertical);
        ASSERT_EQ(x_axes.size(), 1);
        ASSERT_EQ(y_axes.size(), 1);
        EXPECT_EQ(x_axes[0]->titleText(), QStringLiteral("거리 (km)"));
        EXPECT_EQ(y_axes[0]->titleText(), QStringLiteral("고도 (m)"));
        for (QAbstractAxis* axis : {x_axes[0], y_axes[0]}) {
            EXPECT_DOUBLE_EQ(axis->titleFont().pointSizeF(), 9);
            EXPECT_TRUE(axis->isGridLineVisible());
            EXPECT_EQ(axis->gridLinePen().style(), Qt::DashLine);
            EXPECT_NEAR(axis->gridLinePen().color().alphaF(), 0.6, 0.01);
        }

        QLineSeries* line = profile_line(profile->graph_frame);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->count(), int(d.size()));
        EXPECT_EQ(line->pen().color(), QColor(QStringLiteral("#E74C3C")));
        EXPECT_NEAR(line->pen().widthF(), 1.5 * 100 / 72, 1e-9);
        ProfileFill* fill = profile_fill(profile->graph_frame);
        ASSERT_TRUE(fill);
        EXPECT_NEAR(fill->brush().color().alphaF(), 0.3, 0.01);
        EXPECT_EQ(fill->brush().color().rgb(), QColor(QStringLiteral("#E74C3C")).rgb());
        EXPECT_EQ(fill->outline().size(), d.size());
        if (!d.empty()) {
            // The fill reaches down to 0, so 0 is on the vertical axis.
            auto* y = qobject_cast<QValueAxis*>(y_axes[0]);
            EXPECT_LE(y->min(), 0);
            EXPECT_GE(y->max(), 150);
        }
    }
}

TEST_F(ProfilePaneTest, EditsReplotOnceAfterTheBurstAndTheHoverFollowsTheLines)
{
    ASSERT_NO_FATAL_FAILURE(show_map());
    tracks->add_lines({TrackRecord{{at(100, 300), at(200, 300), at(300, 300)}, {10, 20, 30}}});
    profile->plot_elevation({}, {});
    const QPointer<QChartView> chart = charts_of(profile->graph_frame).value(0);
    ASSERT_TRUE(chart);
    QLineSeries* line = profile_line(profile->graph_frame);
    ASSERT_TRUE(line);

    // Two edits in a row: the chart stays as it is until the map has had its turn, then one
    // replot replaces its data.
    tracks->toggle_edit_mode();
    tracks->set_action_insert_on_segment(0, 1, at(150, 300), 0.5);
    tracks->set_action_insert_on_segment(0, 3, at(250, 300), 0.5);
    ASSERT_EQ(tracks->current_paths[0].points.size(), 5u);
    EXPECT_EQ(line->count(), 0);
    ASSERT_TRUE(wait_for([&] { return profile->replots() > 0; }, 2000));
    QTest::qWait(150);
    EXPECT_EQ(profile->replots(), 1u);
    EXPECT_EQ(charts_of(profile->graph_frame), QList<QChartView*>{chart.data()});  // the same chart
    std::vector<double> elevations;
    for (const QPointF& p : line->points())
        elevations.push_back(p.y());
    EXPECT_EQ(elevations, (std::vector<double>{10, 15, 20, 25, 30}));

    std::vector<double> d, e;
    track_profile(tracks->current_paths, d, e);
    // The point at a distance along the plotted profile is the vertex of the editor's line.
    profile->show_profile_point(d[3]);
    ASSERT_TRUE(map->highlight());
    EXPECT_EQ(*map->highlight(), tracks->current_paths[0].points[3]);
    profile->show_profile_point(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(map->highlight());
}

// A replot into the kept chart shows what a new chart of the same profile would: the same
// axes (the nice numbers start from a new axis's tick count) and summary.
TEST_F(ProfilePaneTest, AReplotShowsWhatANewChartWould)
{
    ASSERT_NO_FATAL_FAILURE(show_map());
    tracks->add_lines({TrackRecord{{at(100, 300), at(200, 300), at(300, 300), at(350, 300)}, {1615, 2057, 1800, 1700}}});
    const auto chart_of = [&] {
        QChartView* view = charts_of(profile->graph_frame).value(0);
        QStringList out;
        for (QAbstractAxis* a : view->chart()->axes()) {
            auto* v = qobject_cast<QValueAxis*>(a);
            out << QStringLiteral("%1..%2/%3").arg(v->min()).arg(v->max()).arg(v->tickCount());
        }
        out << view->findChild<QLabel*>(QStringLiteral("profile_summary"))->text();
        return out;
    };
    std::vector<double> d, e;
    track_profile(tracks->current_paths, d, e);
    profile->plot_elevation(d, e);

    // The last vertex goes: the distance axis ends sooner.
    tracks->toggle_edit_mode();
    tracks->track_edit_selected_path_idx = 0;
    tracks->track_edit_selected_index = 3;
    dialogs->answer_yes_no(true);
    tracks->set_action_delete();
    ASSERT_TRUE(wait_for([&] { return profile->replots() > 0; }, 2000));
    const QStringList replotted = chart_of();
    track_profile(tracks->current_paths, d, e);
    profile->plot_elevation(d, e);
    EXPECT_EQ(replotted, chart_of());
}

// The fill under the profile fills the pixels QPainter fills without antialiasing: the
// polygon of the outline closed along the floor row.
TEST(ProfileFillTest, FillsThePixelsOfThePolygonDownToTheFloor)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> jitter(-30, 30);
    struct Case {
        const char* name;
        std::vector<QPointF> top;
        double floor;
    };
    std::vector<Case> cases;
    {
        std::vector<QPointF> jagged;
        double y = 60;
        for (double x = 3.3; x < 395; x += 0.7) {
            y = std::clamp(y + jitter(rng) / 4, 5.0, 110.0);
            jagged.emplace_back(x, y);
        }
        cases.push_back({"a jagged profile, several points a pixel", jagged, 118.25});
    }
    cases.push_back({"steps where the distance stays", {{10.2, 40.1}, {50.3, 40.1}, {50.3, 90.3}, {200.7, 20.6}, {200.7, 70.2}, {380, 70.2}}, 100.37});
    cases.push_back({"below the floor and above it", {{0, 30.2}, {100, 110.3}, {200, 10.1}, {300, 115.7}, {400, 60.2}}, 80.4});
    cases.push_back({"beyond the image on every side", {{-50, -20}, {150, 60.2}, {250, 200}, {450, 50.3}}, 140});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage mine(400, 120, QImage::Format_ARGB32_Premultiplied), painter(mine.size(), mine.format());
        mine.fill(Qt::transparent);
        painter.fill(Qt::transparent);
        const QRgb colour = qPremultiply(qRgba(231, 76, 60, 77));
        ProfileFill::fill_columns(mine, c.top, c.floor, colour);
        {
            QPolygonF polygon(QList<QPointF>(c.top.begin(), c.top.end()));
            polygon << QPointF(c.top.back().x(), c.floor) << QPointF(c.top.front().x(), c.floor);
            QPainter p(&painter);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(qUnpremultiply(colour)));
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPolygon(polygon, Qt::WindingFill);
        }
        int filled = 0, differ = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                const bool a = qAlpha(mine.pixel(x, y)) > 0, b = qAlpha(painter.pixel(x, y)) > 0;
                filled += a;
                differ += a != b;
            }
        EXPECT_GT(filled, 1000);
        // Pixels whose centre lies on an edge may go either way.
        EXPECT_LE(differ, filled / 200);
    }
    // Nothing to fill, or nothing sane: no pixel changes, nothing breaks.
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    ProfileFill::fill_columns(image, {}, 40, 0xff000000u);
    ProfileFill::fill_columns(image, {{10, 10}, {20, nan}, {30, 10}}, nan, 0xff000000u);
    ProfileFill::fill_columns(image, {{inf, 10}, {-inf, 20}}, 40, 0xff000000u);
    ProfileFill::fill_columns(image, {{-1e300, -1e300}, {1e300, 1e300}}, 1e300, 0xff000000u);
    int changed = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            changed += image.pixel(x, y) != 0;
    EXPECT_LE(changed, 50 * 50);  // reached without a crash; the huge polygon may cover all
}

// In the pane the fill lies under the line and over the white of the plot, down to 0 m, as
// first plotted and after a replot; seen in the window, where the chart lies below the map.
TEST_F(ProfilePaneTest, TheFillLiesUnderTheLineDownToTheFloor)
{
    ASSERT_NO_FATAL_FAILURE(show_map());
    tracks->add_lines({TrackRecord{{at(100, 300), at(200, 300), at(300, 300), at(400, 300), at(450, 300)}, {70, 70, 70, 70, 70}}});
    std::vector<double> d, e;
    track_profile(tracks->current_paths, d, e);
    profile->plot_elevation(d, e);
    profile->toggle_graph();
    const auto check = [&](double length) {
        QTest::qWait(50);
        QChartView* view = charts_of(profile->graph_frame).value(0);
        ASSERT_TRUE(view);
        ASSERT_GT(view->mapTo(window.get(), QPoint(0, 0)).y(), 100);
        const QImage shot = window->grab().toImage();
        QChart* chart = view->chart();
        QLineSeries* line = profile_line(profile->graph_frame);
        ASSERT_TRUE(line);
        const auto* x = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
        const auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        ASSERT_TRUE(x && y);
        ASSERT_GT(y->max(), 75);
        const auto in_window = [&](double km, double m) {
            const QPointF p = view->mapFromScene(chart->mapToScene(chart->mapToPosition(QPointF(km, m), line)));
            return QPointF(view->mapTo(window.get(), QPoint(0, 0))) + p;
        };
        // The share of the pixels of a column, from `low` to `high` metres, of a colour (grid
        // lines cross some of them).
        const auto share = [&](double km, double low, double high, QColor colour) {
            const QPointF a = in_window(km, low), b = in_window(km, high);
            const double r = shot.devicePixelRatio();
            int n = 0, same = 0;
            for (int py = qRound(b.y() * r); py <= qRound(a.y() * r); ++py, ++n) {
                const QColor c(shot.pixel(qRound(a.x() * r), py));
                same += std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12 &&
                        std::abs(c.blue() - colour.blue()) <= 12;
            }
            return n > 0 ? double(same) / n : 0.0;
        };
        const QColor tint(0xF8, 0xC9, 0xC4);  // #E74C3C at 30 % over white
        EXPECT_GT(share(length * 0.55, 3, 60, tint), 0.8);
        EXPECT_GT(share(length * 0.55, 74, y->max() - 1, Qt::white), 0.8);  // above the line
        if (x->max() > length * 1.05)  // past the end
            EXPECT_GT(share((length + x->max()) / 2, 3, 60, Qt::white), 0.8);
    };
    ASSERT_NO_FATAL_FAILURE(check(d.back()));

    // The last vertex goes: the replotted fill ends sooner.
    tracks->toggle_edit_mode();
    tracks->track_edit_selected_path_idx = 0;
    tracks->track_edit_selected_index = 4;
    dialogs->answer_yes_no(true);
    tracks->set_action_delete();
    ASSERT_TRUE(wait_for([&] { return profile->replots() > 0; }, 2000));
    track_profile(tracks->current_paths, d, e);
    ASSERT_NO_FATAL_FAILURE(check(d.back()));
}
