/*
 * Drives the whole application window to check that the elevation chart keeps up with the tracks
 * on the map. A test lines up the dialog answers, triggers the action that asks for them, lets the
 * delayed replot run after an edit, and then reads the chart's line, axis, summary label or the
 * map's highlight.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include "gpx/elevation_profile.h"
#include "gpx/gpx_test_support.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

class ProfilePane : public AppTest {
protected:
    // The window must be on screen before clicks and pixel positions mean anything; a failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        AppTest::SetUp();
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Answers are queued before loading, and none may be left over: passing keep when no question
    // is asked fails the test, so leave it out for a first file.
    void open(const QString& name, std::optional<bool> keep = std::nullopt)
    {
        dialogs->answer_file(fixture(name));
        if (keep)
            dialogs->answer_yes_no(*keep);
        app->load_gpx();
        ASSERT_EQ(dialogs->pending(), 0u);
    }
    // Empty both when the chart has no line and when its line has no points.
    std::vector<double> plotted_elevations() const
    {
        std::vector<double> out;
        if (QLineSeries* line = profile_line(app))
            for (const QPointF& p : line->points())
                out.push_back(p.y());
        return out;
    }
    // Lets the profile's deferred replot run.
    void settle() { QTest::qWait(150); }
    QPoint pixel_of(LatLon p) const { return app->map_widget->latlon_to_pixel(p).toPoint(); }
};

TEST_F(ProfilePane, FollowsEditsUndoAndRedo)
{
    open("hill.gpx");
    EXPECT_EQ(plotted_elevations(), (std::vector<double>{100, 150, 120, 180, 90}));
    app->toggle_track_edit_mode();
    // Delete the fourth vertex through the vertex menu.
    dialogs->answer_menu(4);
    dialogs->answer_yes_no(true);
    // Index 3 is the vertex at 180 m, the value missing from the next expectation.
    QTest::mouseClick(app->map_widget, Qt::LeftButton, {}, pixel_of(app->current_paths[0].points[3]));
    settle();
    EXPECT_EQ(plotted_elevations(), (std::vector<double>{100, 150, 120, 90}));
    app->undo_action(nullptr);
    settle();
    EXPECT_EQ(plotted_elevations(), (std::vector<double>{100, 150, 120, 180, 90}));
    app->redo_action();
    settle();
    EXPECT_EQ(plotted_elevations(), (std::vector<double>{100, 150, 120, 90}));
    // The distances are those import gives: the same as opening the edited lines would.
    std::vector<double> d, e;
    track_profile(app->current_paths, d, e);
    QLineSeries* line = profile_line(app);
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->points().back().x(), d.back(), 1e-12);
}

TEST_F(ProfilePane, AWaypointOnlyFileClearsThePreviousChart)
{
    open("hill.gpx");
    ASSERT_EQ(plotted_elevations().size(), 5u);
    open("waypoints_only.gpx", false);
    EXPECT_TRUE(app->current_paths.empty());
    // The chart itself stays; only its line is emptied.
    EXPECT_EQ(charts_of(app).size(), 1);
    EXPECT_TRUE(plotted_elevations().empty());
}

TEST_F(ProfilePane, AFlatProfileGetsARangeWithReadableLabels)
{
    open("no_elevation.gpx");
    const auto views = charts_of(app);
    ASSERT_EQ(views.size(), 1);
    // With no vertical axis, value(0) is null and so is the cast, which the assertion below
    // catches.
    auto* y = qobject_cast<QValueAxis*>(views[0]->chart()->axes(Qt::Vertical).value(0));
    ASSERT_TRUE(y);
    EXPECT_LE(y->min(), 0);
    EXPECT_GE(y->max() - y->min(), 10);
}

TEST_F(ProfilePane, SummaryAndHoverMarker)
{
    open("hill.gpx");
    const auto views = charts_of(app);
    ASSERT_EQ(views.size(), 1);
    auto* summary = views[0]->findChild<QLabel*>(QStringLiteral("profile_summary"));
    ASSERT_TRUE(summary);
    std::vector<double> d, e;
    track_profile(app->current_paths, d, e);
    // From 100, 150, 120, 180, 90 the climbs are 50 + 60 = 110 and the descents 30 + 90 = 120.
    EXPECT_EQ(summary->text(), QStringLiteral("거리 %1 km  오르막 110 m  내리막 120 m  최저 90 m  최고 180 m")
                                   .arg(d.back(), 0, 'f', 2));
    EXPECT_EQ(profile_summary(d, e), summary->text());

    // Hovering over the middle of the distance range marks the point nearest to it.
    QChart* chart = views[0]->chart();
    QTest::qWait(50);
    for (size_t i : {size_t(1), size_t(2), size_t(3)}) {
        // The data point goes through chart and scene coordinates to the view's own, where the
        // mouse event is placed.
        const QPointF in_chart = chart->mapToPosition(QPointF(d[i], e[i]), chart->series().constLast());
        const QPoint at = views[0]->mapFromScene(chart->mapToScene(in_chart));
        QTest::mouseMove(views[0]->viewport(), at);
        ASSERT_TRUE(app->map_widget->highlight()) << i;
        EXPECT_EQ(*app->map_widget->highlight(), app->current_paths[0].points[i]);
    }
    // Sent directly, so the marker must be gone as soon as the call returns.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(views[0]->viewport(), &leave);
    EXPECT_FALSE(app->map_widget->highlight());
}

}  // namespace
