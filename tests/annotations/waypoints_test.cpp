#include <QTest>

#include <gtest/gtest.h>

#include "annotations/marker_icons.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

class Waypoints : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    MarkerRef add(LatLon at, std::optional<QString> name)
    {
        dialogs->answer_string(name);
        app->add_waypoint_event(at);
        return app->waypoints.empty() ? nullptr : app->waypoints.back();
    }

    // A real left click on the marker, as the user does it.
    void click(const MarkerRef& m)
    {
        app->map_widget->set_position(m->position().lat, m->position().lon);
        const QRectF r = app->map_widget->marker_rect(*m);
        QTest::mouseClick(app->map_widget, Qt::LeftButton, {}, r.center().toPoint());
    }

    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const MarkerRef& m : app->waypoints)
            out.push_back(m->text());
        return out;
    }

    size_t shown_on_map(const MarkerRef& m) const
    {
        const auto& all = app->map_widget->markers();
        return size_t(std::count(all.begin(), all.end(), m));
    }
};

}  // namespace

TEST_F(Waypoints, AddingAsksForANameAndPlacesTheMarker)
{
    struct Case {
        const char* what;
        LatLon at;
        QString answer;
        QString status;
    };
    const Case cases[] = {
        {"default name", {37.5665, 126.978}, QStringLiteral("지점 1"), QStringLiteral("지점 추가됨: 지점 1\n(37.56650, 126.97800)")},
        {"typed name", {-33.8688, 151.20932}, QStringLiteral("집 앞\n정류장"),
         QStringLiteral("지점 추가됨: 집 앞\n정류장\n(-33.86880, 151.20932)")},
        {"empty name", {37.5, 127.0}, QString(), QStringLiteral("지점 추가됨: \n(37.50000, 127.00000)")},
        {"rounded to five decimals", {37.123456789, 127.000004999}, QStringLiteral("x"),
         QStringLiteral("지점 추가됨: x\n(37.12346, 127.00000)")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->unsaved_changes = false;
        const MarkerRef m = add(c.at, c.answer);
        ++n;
        const auto& prompt = dialogs->last();
        EXPECT_EQ(prompt.kind, QStringLiteral("string"));
        EXPECT_EQ(prompt.title, QStringLiteral("지점 추가"));
        EXPECT_EQ(prompt.text, QStringLiteral("지점 이름을 입력하세요:"));
        EXPECT_EQ(prompt.initial, QStringLiteral("지점 %1").arg(n));
        EXPECT_EQ(prompt.owner, app->root);

        ASSERT_EQ(app->waypoints.size(), size_t(n));
        EXPECT_EQ(m->text(), c.answer);
        EXPECT_EQ(m->position().lat, c.at.lat);
        EXPECT_EQ(m->position().lon, c.at.lon);
        EXPECT_TRUE(m->icon().isNull()) << "the default style draws the view's balloon";
        EXPECT_TRUE(m->on_click);
        EXPECT_EQ(shown_on_map(m), 1u);
        EXPECT_TRUE(app->unsaved_changes);
        EXPECT_EQ(app->status_text(), c.status);
        EXPECT_EQ(app->status_color(), QStringLiteral("green"));
    }
}

TEST_F(Waypoints, CancelledAddChangesNothing)
{
    const QString status = app->status_text();
    add({37.5, 127}, std::nullopt);
    EXPECT_TRUE(app->waypoints.empty());
    EXPECT_TRUE(app->map_widget->markers().empty());
    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(app->status_text(), status);
}

TEST_F(Waypoints, ClickOpensTheMenuAtThePointer)
{
    const MarkerRef m = add({37.5665, 126.978}, QStringLiteral("A"));
    dialogs->answer_menu(2);  // "취소"
    click(m);
    const auto& menu = dialogs->last();
    EXPECT_EQ(menu.kind, QStringLiteral("popup_menu"));
    EXPECT_EQ(menu.text, QStringLiteral("편집|삭제|취소"));
    EXPECT_EQ(menu.owner, app->root);
    EXPECT_EQ(m->text(), QStringLiteral("A"));
    EXPECT_EQ(app->waypoints.size(), 1u);

    dialogs->answer_menu(-1);  // dismissed
    click(m);
    EXPECT_EQ(dialogs->pending(), 0u);
    EXPECT_EQ(app->waypoints.size(), 1u);
}

TEST_F(Waypoints, RenameFromTheMenu)
{
    const MarkerRef m = add({37.5665, 126.978}, QStringLiteral("A"));
    struct Case {
        std::optional<QString> answer;
        QString name_after;
        bool changed;
    };
    for (const Case& c : {Case{std::nullopt, QStringLiteral("A"), false}, Case{QString(), QStringLiteral("A"), false},
                          Case{QStringLiteral("새 이름"), QStringLiteral("새 이름"), true}}) {
        SCOPED_TRACE(c.answer.value_or(QStringLiteral("<cancel>")).toStdString());
        app->unsaved_changes = false;
        app->set_status(QStringLiteral("before"), QStringLiteral("gray"));
        dialogs->answer_menu(0);
        dialogs->answer_string(c.answer);
        click(m);
        const auto& prompt = dialogs->last();
        EXPECT_EQ(prompt.title, QStringLiteral("지점 이름 수정"));
        EXPECT_EQ(prompt.text, QStringLiteral("새로운 지점 이름을 입력하세요:"));
        EXPECT_EQ(prompt.initial, QStringLiteral("A"));
        EXPECT_EQ(m->text(), c.name_after);
        EXPECT_EQ(app->unsaved_changes, c.changed);
        EXPECT_EQ(app->status_text(), c.changed ? QStringLiteral("지점 이름 수정됨: 새 이름") : QStringLiteral("before"));
        if (c.changed)
            EXPECT_EQ(app->status_color(), QStringLiteral("blue"));
    }
}

TEST_F(Waypoints, DeleteAsksFirstAndDefaultNamesMayRepeat)
{
    for (int i = 1; i <= 3; ++i)
        add({37.5 + i * 0.01, 127.0}, QStringLiteral("지점 %1").arg(i));
    const MarkerRef first = app->waypoints.front();

    app->unsaved_changes = false;
    dialogs->answer_menu(1);
    dialogs->answer_yes_no(false);
    click(first);
    const auto& question = dialogs->last();
    EXPECT_EQ(question.kind, QStringLiteral("yes_no"));
    EXPECT_EQ(question.title, QStringLiteral("삭제 확인"));
    EXPECT_EQ(question.text, QStringLiteral("지점 '지점 1'을(를) 삭제하시겠습니까?"));
    EXPECT_EQ(question.owner, app->root);
    EXPECT_EQ(app->waypoints.size(), 3u);
    EXPECT_FALSE(app->unsaved_changes);

    dialogs->answer_menu(1);
    dialogs->answer_yes_no(true);
    click(first);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("지점 2"), QStringLiteral("지점 3")}));
    EXPECT_EQ(shown_on_map(first), 0u);
    EXPECT_TRUE(app->unsaved_changes);
    EXPECT_EQ(app->status_text(), QStringLiteral("지점 삭제됨: 지점 1"));
    EXPECT_EQ(app->status_color(), QStringLiteral("red"));

    // The default name counts the list, so it repeats an existing name.
    add({37.6, 127.1}, QStringLiteral("x"));
    EXPECT_EQ(dialogs->last().initial, QStringLiteral("지점 3"));
}

TEST_F(Waypoints, RestyleRecreatesEveryMarkerInOrder)
{
    add({37.51, 127.01}, QStringLiteral("a"));
    add({37.52, 127.02}, QString());
    add({37.53, 127.03}, QStringLiteral("c"));
    dialogs->answer_yes_no(true);
    app->delete_point(app->waypoints[1]);
    add({37.54, 127.04}, QStringLiteral("d"));
    app->toggle_routing_mode();
    app->add_route_point_event({37.6, 127.1});

    const std::vector<MarkerRef> before = app->waypoints;
    app->unsaved_changes = false;
    for (const char* style : {"large", "medium", "small", "default", "large", "large", "weird"}) {
        SCOPED_TRACE(style);
        const std::vector<MarkerRef> old = app->waypoints;
        app->set_marker_style(QString::fromLatin1(style));
        EXPECT_EQ(app->marker_style, QString::fromLatin1(style));
        EXPECT_EQ(app->status_text(), QStringLiteral("[지점 아이콘] 스타일 변경됨: ") + QString::fromLatin1(style));
        EXPECT_EQ(app->status_color(), QStringLiteral("blue"));
        ASSERT_EQ(app->waypoints.size(), before.size());
        const int d = marker_icon_size(QString::fromLatin1(style));
        for (size_t i = 0; i < before.size(); ++i) {
            const MarkerRef& m = app->waypoints[i];
            EXPECT_NE(m, old[i]) << "even the style in force re-creates the marker";
            EXPECT_FALSE(old[i]->shown());
            EXPECT_EQ(shown_on_map(m), 1u);
            EXPECT_EQ(m->text(), before[i]->text());
            EXPECT_EQ(m->position().lat, before[i]->position().lat);
            EXPECT_EQ(m->position().lon, before[i]->position().lon);
            EXPECT_TRUE(m->on_click);
            EXPECT_EQ(m->icon().deviceIndependentSize(), d ? QSizeF(d, d) : QSizeF(0, 0));
        }
        // The route marker keeps the balloon.
        ASSERT_EQ(app->route_markers.size(), 1u);
        EXPECT_TRUE(app->route_markers[0]->icon().isNull());
        EXPECT_TRUE(app->route_markers[0]->shown());
    }
    EXPECT_FALSE(app->unsaved_changes);
    EXPECT_EQ(app->map_widget->markers().size(), before.size() + 1);

    // A restyled marker still opens its menu.
    dialogs->answer_menu(2);
    click(app->waypoints[0]);
    EXPECT_EQ(dialogs->pending(), 0u);
}

TEST_F(Waypoints, RestyleWithoutWaypointsAndLaterAdds)
{
    app->set_marker_style(QStringLiteral("large"));
    EXPECT_EQ(app->marker_style, QStringLiteral("large"));
    EXPECT_EQ(app->status_text(), QStringLiteral("[지점 아이콘] 스타일 변경됨: large"));
    EXPECT_TRUE(app->map_widget->markers().empty());
    EXPECT_FALSE(app->unsaved_changes);

    const MarkerRef m = add({37.5, 127}, QStringLiteral("big"));
    EXPECT_EQ(m->icon().deviceIndependentSize(), QSizeF(30, 30));
    app->map_widget->set_position(37.5, 127);
    EXPECT_EQ(app->map_widget->marker_rect(*m).size(), QSizeF(30, 30));
}

TEST_F(Waypoints, IconsAreKeptInTheCache)
{
    EXPECT_FALSE(app->get_custom_marker_icon(QStringLiteral("default")));
    EXPECT_TRUE(app->marker_icon_cache.empty());
    for (const char* style : {"small", "medium", "large", "small", "other"}) {
        const std::optional<QImage> icon = app->get_custom_marker_icon(QString::fromLatin1(style));
        ASSERT_TRUE(icon);
        const bool kept = std::any_of(app->marker_icon_cache.begin(), app->marker_icon_cache.end(),
                                      [&](const QImage& c) { return c.cacheKey() == icon->cacheKey(); });
        EXPECT_TRUE(kept) << style;
    }
    const size_t cached = app->marker_icon_cache.size();
    app->set_marker_style(QStringLiteral("default"));
    EXPECT_EQ(app->marker_icon_cache.size(), cached);
}

TEST(CircleIcon, ShapeAndColours)
{
    for (const auto& [style, d] : {std::pair{"small", 12}, std::pair{"medium", 18}, std::pair{"large", 30},
                                   std::pair{"anything", 12}, std::pair{"default", 0}})
        EXPECT_EQ(marker_icon_size(QString::fromLatin1(style)), d) << style;

    for (const qreal dpr : {1.0, 2.0, 1.5}) {
        for (const int d : {12, 18, 30}) {
            SCOPED_TRACE(testing::Message() << "d " << d << " dpr " << dpr);
            const QImage icon = make_circle_icon(d, dpr);
            EXPECT_EQ(icon.devicePixelRatio(), dpr);
            EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(d, d));
            const int px = icon.width();
            EXPECT_EQ(px, int(std::ceil(d * dpr)));
            for (const QPoint corner : {QPoint(0, 0), QPoint(px - 1, 0), QPoint(0, px - 1), QPoint(px - 1, px - 1)})
                EXPECT_EQ(icon.pixelColor(corner).alpha(), 0);
            EXPECT_EQ(icon.pixelColor(px / 2, px / 2), QColor(QStringLiteral("#E74C3C")));
            // The outline touches each edge in the middle and is white.
            for (const QPoint edge : {QPoint(px / 2, 0), QPoint(0, px / 2), QPoint(px / 2, px - 1), QPoint(px - 1, px / 2)}) {
                const QColor c = icon.pixelColor(edge);
                EXPECT_GT(c.alpha(), 100) << edge.x() << "," << edge.y();
                EXPECT_EQ(c.red(), c.green()) << "white, not red";
            }
        }
    }
}
