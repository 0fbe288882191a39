#pragma once

#include <QMainWindow>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "gpx/profile_pane.h"
#include "map/map_view.h"
#include "services/services.h"
#include "support/app_fixture.h"
#include "support/editor_fixture.h"
#include "support/scripted_dialogs.h"
#include "tracks/track_editor.h"
#include "tracks/track_line.h"

// The main window of the whole program, for flows that cross subsystems (shortcuts,
// waypoints on a track, the real menus).
class AppBase : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        editor = app->track_editor_.get();
    }
    MapView* view() const { return app->map_widget; }
    TrackEditor* editor = nullptr;
};

// The main window shown offscreen with the real map view; track lines are laid out in view
// pixels so that clicks are stated in pixels too.
template <class Base>
class TrackHelpers : public Base {
protected:
    using Base::dialogs;
    using Base::editor;
    using Base::view;
    using Base::window;
    void SetUp() override
    {
        Base::SetUp();
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view()->set_position(37.5, 127.0);
        view()->set_zoom(16);
    }

    LatLon at(double x, double y) const { return view()->pixel_to_latlon(x, y); }

    // A track line through the given pixels, elevations 100, 101, ... as GPX import would make it.
    void add_line(const std::vector<QPoint>& pixels, double first_elevation = 100)
    {
        TrackLine t;
        for (const QPoint& p : pixels) {
            t.points.push_back(at(p.x(), p.y()));
            t.elevations.push_back(first_elevation + double(t.elevations.size()));
        }
        editor->add_lines({TrackRecord{std::move(t.points), std::move(t.elevations)}});
    }

    std::vector<LatLon> at_all(const std::vector<QPoint>& pixels) const
    {
        std::vector<LatLon> out;
        for (const QPoint& p : pixels)
            out.push_back(at(p.x(), p.y()));
        return out;
    }

    // A left click on the map view: press and release at one pixel.
    void click(QPoint p) { QTest::mouseClick(view(), Qt::LeftButton, {}, p); }

    // A click that picks, the menu entry chosen in the menu it opens at once, and the answer
    // to the question that entry asks, if any.
    void pick(QPoint p, int entry, std::optional<bool> confirm = std::nullopt)
    {
        dialogs->answer_menu(entry);
        if (confirm)
            dialogs->answer_yes_no(*confirm);
        click(p);
        EXPECT_EQ(dialogs->pending(), 0u);
    }

    size_t popups() const
    {
        return size_t(std::count_if(dialogs->shown.begin(), dialogs->shown.end(),
                                    [](const auto& s) { return s.kind == QLatin1String("popup_menu"); }));
    }

    // The dots shown on the map: dot markers, and the vertex dots the view draws on paths.
    std::vector<LatLon> dots_on_map() const
    {
        std::vector<LatLon> out;
        if (!editor->track_edit_icon)
            return out;
        const qint64 dot = editor->track_edit_icon->cacheKey();
        for (const MarkerRef& m : view()->markers())
            if (m->icon().cacheKey() == dot)
                out.push_back(m->position());
        for (const PathRef& p : view()->paths())
            if (!p->vertex_dot_icon().isNull() && p->vertex_dot_icon().cacheKey() == dot)
                out.insert(out.end(), p->drawn().begin(), p->drawn().end());
        return out;
    }

    // Every track line is drawn once, red and 4 wide, through its own vertices, and the
    // dots stand on exactly the vertices.
    void expect_drawn_in_step() const
    {
        size_t red = 0;
        for (const PathRef& p : view()->paths())
            red += p->color_name == QLatin1String("red") ? 1 : 0;
        EXPECT_EQ(red, editor->current_paths.size());
        std::vector<LatLon> vertices;
        for (const TrackLine& t : editor->current_paths) {
            ASSERT_TRUE(t.path);
            EXPECT_TRUE(t.path->shown());
            EXPECT_EQ(t.path->points, t.points);
            EXPECT_EQ(t.path->width, 4);
            EXPECT_EQ(t.elevations.size(), t.points.size());
            vertices.insert(vertices.end(), t.points.begin(), t.points.end());
        }
        if (!editor->is_track_edit_mode)
            return;
        std::vector<LatLon> listed;
        for (const MarkerRef& m : editor->track_edit_point_markers)
            listed.push_back(m->position());
        EXPECT_EQ(listed, vertices);
        auto shown = dots_on_map();
        auto sorted = [](std::vector<LatLon> v) {
            std::sort(v.begin(), v.end(), [](LatLon a, LatLon b) { return std::tie(a.lat, a.lon) < std::tie(b.lat, b.lon); });
            return v;
        };
        EXPECT_EQ(sorted(shown), sorted(vertices));
    }
};

// The editor on its own, and the editor inside the whole program.
using EditorTest = TrackHelpers<EditorBase>;
using TrackEditorTest = TrackHelpers<AppBase>;
