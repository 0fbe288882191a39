/*
 * Tests how waypoints are added, renamed, deleted, restyled and cleared, and how their circle
 * icons are drawn. Dialog answers are queued first, then the command or a real mouse click runs
 * and uses them up, and the test compares the waypoint list, the map's markers, the status line
 * and the unsaved flag. Changing the style replaces the marker objects, so a handle taken before
 * it no longer names a shown marker. The last test needs no window and looks at the icon's pixels
 * directly.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "annotations/marker_icons.h"
#include "map/map_view.h"
#include "annotations/waypoints.h"
#include "support/map_services_fixture.h"

namespace {

class WaypointsTest : public MapServicesTest {
protected:
    void SetUp() override
    {
        MapServicesTest::SetUp();
        points = std::make_unique<Waypoints>(services);
        // The click helper sends mouse events to pixel positions in the map, so the window must be
        // on screen and laid out before a test starts.
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The answer is queued before the event because the name is asked for during the call. No
    // value means the prompt was cancelled, while an empty string is a valid name. After a cancel
    // the result is the previous last waypoint, or null if there is none, so it is not proof that
    // one was added.
    MarkerRef add(LatLon at, std::optional<QString> name)
    {
        dialogs->answer_string(name);
        points->add_waypoint_event(at);
        return points->waypoints.empty() ? nullptr : points->waypoints.back();
    }

    // A real left click on the marker, as the user does it.
    void click(const MarkerRef& m)
    {
        // Centring the map on the marker brings it inside the widget. The rectangle has to be read
        // after the move, since its pixels depend on the map position.
        map->set_position(m->position().lat, m->position().lon);
        const QRectF r = map->marker_rect(*m);
        QTest::mouseClick(map, Qt::LeftButton, {}, r.center().toPoint());
    }

    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const MarkerRef& m : points->waypoints)
            out.push_back(m->text());
        return out;
    }

    std::unique_ptr<Waypoints> points;

    // Counts how often this handle is in the map's list: 0 after removal, 1 when placed, and 2
    // would mean it was placed twice.
    size_t shown_on_map(const MarkerRef& m) const
    {
        const auto& all = map->markers();
        return size_t(std::count(all.begin(), all.end(), m));
    }
};

}  // namespace

TEST_F(WaypointsTest, AddingAsksForANameAndPlacesTheMarker)
{
    struct Case {
        const char* what;
        LatLon at;
        QString answer;
        QString status;
    };
    // The status shows coordinates with five decimals: 37.123456789 becomes 37.12346 and
    // 127.000004999 becomes 127.00000. The name goes in as typed, so a line break in it splits the
    // status line and an empty name leaves nothing after the colon.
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
        services.unsaved_changes = false;
        const MarkerRef m = add(c.at, c.answer);
        ++n;
        const auto& prompt = dialogs->last();
        EXPECT_EQ(prompt.kind, QStringLiteral("string"));
        EXPECT_EQ(prompt.title, QStringLiteral("지점 추가"));
        EXPECT_EQ(prompt.text, QStringLiteral("지점 이름을 입력하세요:"));
        // The proposed name is the list size plus one, whatever the earlier waypoints are called.
        // The third prompt offers number 3 although the second waypoint got a typed name.
        EXPECT_EQ(prompt.initial, QStringLiteral("지점 %1").arg(n));
        EXPECT_EQ(prompt.owner, window.get());

        ASSERT_EQ(points->waypoints.size(), size_t(n));
        EXPECT_EQ(m->text(), c.answer);
        // The marker keeps the full coordinate; only the status text is rounded.
        EXPECT_EQ(m->position().lat, c.at.lat);
        EXPECT_EQ(m->position().lon, c.at.lon);
        EXPECT_TRUE(m->icon().isNull()) << "the default style draws the view's balloon";
        EXPECT_TRUE(m->on_click);
        EXPECT_EQ(shown_on_map(m), 1u);
        EXPECT_TRUE(services.unsaved_changes);
        EXPECT_EQ(status_text, c.status);
        EXPECT_EQ(status_color, QStringLiteral("green"));
    }
}

TEST_F(WaypointsTest, CancelledAddChangesNothing)
{
    const QString status = status_text;
    // The missing value is a cancel, unlike the empty name above, which does add a waypoint.
    add({37.5, 127}, std::nullopt);
    EXPECT_TRUE(points->waypoints.empty());
    EXPECT_TRUE(map->markers().empty());
    EXPECT_FALSE(services.unsaved_changes);
    EXPECT_EQ(status_text, status);
}

TEST_F(WaypointsTest, ClickOpensTheMenuAtThePointer)
{
    const MarkerRef m = add({37.5665, 126.978}, QStringLiteral("A"));
    dialogs->answer_menu(2);  // "취소"
    click(m);
    // The menu answer is the index of the entry, counted from 0 in the order of this text: 0
    // edits, 1 deletes, 2 cancels. An answer of -1 is a menu closed without a choice.
    const auto& menu = dialogs->last();
    EXPECT_EQ(menu.kind, QStringLiteral("popup_menu"));
    EXPECT_EQ(menu.text, QStringLiteral("편집|삭제|취소"));
    EXPECT_EQ(menu.owner, window.get());
    EXPECT_EQ(m->text(), QStringLiteral("A"));
    EXPECT_EQ(points->waypoints.size(), 1u);

    dialogs->answer_menu(-1);  // dismissed
    click(m);
    // No answer is left in the queue, so the second click did open the menu.
    EXPECT_EQ(dialogs->pending(), 0u);
    EXPECT_EQ(points->waypoints.size(), 1u);
}

TEST_F(WaypointsTest, RenameFromTheMenu)
{
    const MarkerRef m = add({37.5665, 126.978}, QStringLiteral("A"));
    struct Case {
        std::optional<QString> answer;
        QString name_after;
        bool changed;
    };
    // A cancel and an empty name both keep the old name here, although adding accepts an empty
    // one. The real rename comes last because the prompt is expected to offer A in all three
    // rounds.
    for (const Case& c : {Case{std::nullopt, QStringLiteral("A"), false}, Case{QString(), QStringLiteral("A"), false},
                          Case{QStringLiteral("새 이름"), QStringLiteral("새 이름"), true}}) {
        SCOPED_TRACE(c.answer.value_or(QStringLiteral("<cancel>")).toStdString());
        services.unsaved_changes = false;
        services.status(QStringLiteral("before"), QStringLiteral("gray"));
        // Two dialogs follow one click, the menu and then the name prompt, so both answers must be
        // waiting before it.
        dialogs->answer_menu(0);
        dialogs->answer_string(c.answer);
        click(m);
        const auto& prompt = dialogs->last();
        EXPECT_EQ(prompt.title, QStringLiteral("지점 이름 수정"));
        EXPECT_EQ(prompt.text, QStringLiteral("새로운 지점 이름을 입력하세요:"));
        EXPECT_EQ(prompt.initial, QStringLiteral("A"));
        EXPECT_EQ(m->text(), c.name_after);
        EXPECT_EQ(services.unsaved_changes, c.changed);
        EXPECT_EQ(status_text, c.changed ? QStringLiteral("지점 이름 수정됨: 새 이름") : QStringLiteral("before"));
        if (c.changed)
            EXPECT_EQ(status_color, QStringLiteral("blue"));
    }
}

TEST_F(WaypointsTest, DeleteAsksFirstAndDefaultNamesMayRepeat)
{
    for (int i = 1; i <= 3; ++i)
        add({37.5 + i * 0.01, 127.0}, QStringLiteral("지점 %1").arg(i));
    // A copy of the handle, so the marker can still be checked after the list has dropped it.
    const MarkerRef first = points->waypoints.front();

    services.unsaved_changes = false;
    dialogs->answer_menu(1);
    // Choosing delete is not enough: answering no must leave the three waypoints and the flag as
    // they were.
    dialogs->answer_yes_no(false);
    click(first);
    const auto& question = dialogs->last();
    EXPECT_EQ(question.kind, QStringLiteral("yes_no"));
    EXPECT_EQ(question.title, QStringLiteral("삭제 확인"));
    EXPECT_EQ(question.text, QStringLiteral("지점 '지점 1'을(를) 삭제하시겠습니까?"));
    EXPECT_EQ(question.owner, window.get());
    EXPECT_EQ(points->waypoints.size(), 3u);
    EXPECT_FALSE(services.unsaved_changes);

    dialogs->answer_menu(1);
    dialogs->answer_yes_no(true);
    click(first);
    EXPECT_EQ(names(), (std::vector<QString>{QStringLiteral("지점 2"), QStringLiteral("지점 3")}));
    EXPECT_EQ(shown_on_map(first), 0u);
    EXPECT_TRUE(services.unsaved_changes);
    EXPECT_EQ(status_text, QStringLiteral("지점 삭제됨: 지점 1"));
    EXPECT_EQ(status_color, QStringLiteral("red"));

    // The default name counts the list, so it repeats an existing name.
    add({37.6, 127.1}, QStringLiteral("x"));
    // Two waypoints were left when the prompt came, numbers 2 and 3, so it offered 2 + 1 = 3, a
    // name already in use.
    EXPECT_EQ(dialogs->last().initial, QStringLiteral("지점 3"));
}

TEST_F(WaypointsTest, RestyleRecreatesEveryMarkerInOrder)
{
    add({37.51, 127.01}, QStringLiteral("a"));
    add({37.52, 127.02}, QString());
    add({37.53, 127.03}, QStringLiteral("c"));
    dialogs->answer_yes_no(true);
    // Called without the menu, but it still asks, hence the yes queued above. Taking out the
    // middle waypoint leaves a, c, d, so the order is tested on a list that has had a removal.
    points->delete_point(points->waypoints[1]);
    add({37.54, 127.04}, QStringLiteral("d"));
    // A marker of another kind (a route point's) on the same map.
    const MarkerRef other = map->set_marker(37.6, 127.1, QStringLiteral("R1"));

    // These handles are hidden after the first round but still give the name and position that
    // later rounds are compared with. The list named old, taken anew in each round, holds the
    // markers that round replaces.
    const std::vector<MarkerRef> before = points->waypoints;
    services.unsaved_changes = false;
    // The list goes back to the default, repeats large to cover a style already in force, and ends
    // with an unknown name, which is stored and reported like the others.
    for (const char* style : {"large", "medium", "small", "default", "large", "large", "weird"}) {
        SCOPED_TRACE(style);
        const std::vector<MarkerRef> old = points->waypoints;
        points->set_marker_style(QString::fromLatin1(style));
        EXPECT_EQ(points->marker_style, QString::fromLatin1(style));
        EXPECT_EQ(status_text, QStringLiteral("[지점 아이콘] 스타일 변경됨: ") + QString::fromLatin1(style));
        EXPECT_EQ(status_color, QStringLiteral("blue"));
        ASSERT_EQ(points->waypoints.size(), before.size());
        // The size is 30, 18 or 12 for large, medium and small, 12 for the unknown name and 0 for
        // the default. With 0 the marker has no icon, and an empty image has the size 0 by 0.
        const int d = marker_icon_size(QString::fromLatin1(style));
        for (size_t i = 0; i < before.size(); ++i) {
            const MarkerRef& m = points->waypoints[i];
            EXPECT_NE(m, old[i]) << "even the style in force re-creates the marker";
            EXPECT_FALSE(old[i]->shown());
            EXPECT_EQ(shown_on_map(m), 1u);
            EXPECT_EQ(m->text(), before[i]->text());
            EXPECT_EQ(m->position().lat, before[i]->position().lat);
            EXPECT_EQ(m->position().lon, before[i]->position().lon);
            EXPECT_TRUE(m->on_click);
            EXPECT_EQ(m->icon().deviceIndependentSize(), d ? QSizeF(d, d) : QSizeF(0, 0));
        }
        // The other marker keeps the balloon.
        EXPECT_TRUE(other->icon().isNull());
        EXPECT_EQ(shown_on_map(other), 1u);
    }
    EXPECT_FALSE(services.unsaved_changes);
    // Three waypoints and the route marker make four; more would mean that replaced markers stayed
    // on the map.
    EXPECT_EQ(map->markers().size(), before.size() + 1);

    // A restyled marker still opens its menu.
    dialogs->answer_menu(2);
    // The click handler has to be set on the new marker too. The used-up answer shows that it was.
    click(points->waypoints[0]);
    EXPECT_EQ(dialogs->pending(), 0u);
}

TEST_F(WaypointsTest, RestyleWithoutWaypointsAndLaterAdds)
{
    points->set_marker_style(QStringLiteral("large"));
    EXPECT_EQ(points->marker_style, QStringLiteral("large"));
    EXPECT_EQ(status_text, QStringLiteral("[지점 아이콘] 스타일 변경됨: large"));
    EXPECT_TRUE(map->markers().empty());
    EXPECT_FALSE(services.unsaved_changes);

    // The style chosen while the list was empty applies to waypoints added later.
    const MarkerRef m = add({37.5, 127}, QStringLiteral("big"));
    EXPECT_EQ(m->icon().deviceIndependentSize(), QSizeF(30, 30));
    map->set_position(37.5, 127);
    // The rectangle follows the icon's size. The click helper aims at its centre.
    EXPECT_EQ(map->marker_rect(*m).size(), QSizeF(30, 30));
}

TEST_F(WaypointsTest, IconsAreKeptInTheCache)
{
    // The default style has no image of its own, so it gives no value and adds nothing to the
    // cache.
    EXPECT_FALSE(points->get_custom_marker_icon(QStringLiteral("default")));
    EXPECT_TRUE(points->marker_icon_cache.empty());
    for (const char* style : {"small", "medium", "large", "small", "other"}) {
        const std::optional<QImage> icon = points->get_custom_marker_icon(QString::fromLatin1(style));
        ASSERT_TRUE(icon);
        // Copies of a QImage that share their data have the same cacheKey, while an equal picture
        // drawn again has another. A match therefore shows that the returned image is the cached
        // one.
        const bool kept = std::any_of(points->marker_icon_cache.begin(), points->marker_icon_cache.end(),
                                      [&](const QImage& c) { return c.cacheKey() == icon->cacheKey(); });
        EXPECT_TRUE(kept) << style;
    }
    const size_t cached = points->marker_icon_cache.size();
    // Going back to the default must not empty the cache.
    points->set_marker_style(QStringLiteral("default"));
    EXPECT_EQ(points->marker_icon_cache.size(), cached);
}

// The placing a GPX file's waypoints use: the current style and the click menu, no question,
// no status, no unsaved flag; clear takes them all away and keeps the style.
TEST_F(WaypointsTest, PlacingWithoutQuestionsAndClearing)
{
    points->set_marker_style(QStringLiteral("medium"));
    // The style change wrote a status, which has to go before the test can show that add() writes
    // none.
    status_text.clear();
    const MarkerRef first = points->add({37.51, 127.01}, QStringLiteral("가"));
    const MarkerRef second = points->add({37.52, 127.02}, QStringLiteral("나"));
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_TRUE(status_text.isEmpty());
    EXPECT_FALSE(services.unsaved_changes);
    EXPECT_EQ(points->waypoints, (std::vector<MarkerRef>{first, second}));
    EXPECT_EQ(second->text(), QStringLiteral("나"));
    EXPECT_EQ(second->position().lat, 37.52);
    EXPECT_EQ(second->icon().deviceIndependentSize(), QSizeF(18, 18));

    // Waypoints placed without a prompt get the same menu: entry 0 and a new name rename this one.
    dialogs->answer_menu(0);
    dialogs->answer_string(QStringLiteral("다"));
    click(first);
    EXPECT_EQ(first->text(), QStringLiteral("다"));

    const MarkerRef other = map->set_marker(37.6, 127.1, QStringLiteral("R1"));
    // Only the waypoints may go; the route marker set straight on the map has to stay.
    points->clear();
    EXPECT_TRUE(points->waypoints.empty());
    EXPECT_EQ(map->markers(), std::vector<MarkerRef>{other});
    EXPECT_EQ(points->marker_style, QStringLiteral("medium"));
    EXPECT_EQ(points->add({37.5, 127.0}, QStringLiteral("x"))->icon().deviceIndependentSize(), QSizeF(18, 18));
}

TEST(CircleIcon, ShapeAndColours)
{
    // An unknown style gets the small size, 12, and the default gets 0, meaning no icon.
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
            // The image is made in device pixels: 18 at a ratio of 1.5 gives 27 pixels, which
            // divided by the ratio is 18 again.
            EXPECT_EQ(px, int(std::ceil(d * dpr)));
            // The corners lie outside the circle and must be fully transparent.
            for (const QPoint corner : {QPoint(0, 0), QPoint(px - 1, 0), QPoint(0, px - 1), QPoint(px - 1, px - 1)})
                EXPECT_EQ(icon.pixelColor(corner).alpha(), 0);
            EXPECT_EQ(icon.pixelColor(px / 2, px / 2), QColor(QStringLiteral("#E74C3C")));
            // The outline touches each edge in the middle and is white.
            for (const QPoint edge : {QPoint(px / 2, 0), QPoint(0, px / 2), QPoint(px / 2, px - 1), QPoint(px - 1, px / 2)}) {
                const QColor c = icon.pixelColor(edge);
                // Edge pixels may be partly transparent from smoothing, so the test asks for more
                // than 100 and not for 255. The fill has red 231 and green 76, so equal values
                // rule out that it reaches the edge.
                EXPECT_GT(c.alpha(), 100) << edge.x() << "," << edge.y();
                EXPECT_EQ(c.red(), c.green()) << "white, not red";
            }
        }
    }
}
