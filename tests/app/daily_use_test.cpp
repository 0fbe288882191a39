/*
 * Runs the whole program window the way a user does, with shortcuts, Alt letters, pointer moves
 * and zoom keys, and checks what it shows. Dialog answers are queued before the key press that
 * needs them. The window is shown and exposed before each test, since keys, menus and pixel
 * positions are tested on the real widgets.
 */
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include "app/map_app.h"
#include "map/map_view.h"
#include "support/app_fixture.h"

namespace {

class DailyUse : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(window.get(), k, m); }
    // Looks only at the direct entries of the menu bar's menus, not inside submenus, and needs the
    // exact label. Gives null if there is no match, so callers assert on the result first.
    QAction* action_labelled(const QString& label) const
    {
        for (QAction* top : window->menuBar()->actions())
            if (top->menu())
                for (QAction* a : top->menu()->actions())
                    if (a->text() == label)
                        return a;
        return nullptr;
    }
};

struct ShortcutCase {
    const char* label;
    QKeySequence keys;
    const char* shown_kind;
    const char* shown_title;
};

class MenuShortcuts : public DailyUse, public testing::WithParamInterface<ShortcutCase> {};

// The key is shown beside the unchanged label and runs the entry's command.
TEST_P(MenuShortcuts, KeyRunsTheEntry)
{
    const ShortcutCase& c = GetParam();
    QAction* a = action_labelled(QString::fromUtf8(c.label));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->shortcut(), c.keys);
    // It must be queued before the key, because the dialog is answered while the key is handled.
    // An empty path stands for a cancelled choice.
    dialogs->answer_file(QString());  // the open dialog, cancelled
    // The sequence has one key combination, which is split into key and modifiers for the
    // simulated press.
    key(c.keys[0].key(), c.keys[0].keyboardModifiers());
    ASSERT_FALSE(dialogs->shown.empty());
    EXPECT_EQ(dialogs->last().kind, QString::fromUtf8(c.shown_kind));
    EXPECT_EQ(dialogs->last().title, QString::fromUtf8(c.shown_title));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuShortcuts,
    testing::Values(ShortcutCase{"gpx열기", QKeySequence(Qt::CTRL | Qt::Key_O), "open_file", "GPX 파일 선택"},
                    // With nothing to save the full GPX save says so.
                    ShortcutCase{"gpx저장", QKeySequence(Qt::CTRL | Qt::Key_S), "information", "안내"}));

TEST_F(DailyUse, AltLettersOpenTheMenusWithTheirLabelsUnchanged)
{
    struct Case {
        Qt::Key key;
        const char* title;
    };
    for (const Case c : {Case{Qt::Key_F, "  파일  "}, Case{Qt::Key_E, "  편집  "}, Case{Qt::Key_M, "  지도  "},
                         Case{Qt::Key_H, "  기타  "}}) {
        QString opened;
        // Set up before the key press and run by the event loop during the wait below. It notes
        // the open menu's title and closes it, so the next round starts without a popup. If no
        // menu opened, the title stays empty and the comparison fails. The 150 ms wait outlasts
        // the 50 ms timer, so the captured string still exists when it fires.
        QTimer::singleShot(50, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = menu->title();
                menu->close();
            }
        });
        key(c.key, Qt::AltModifier);
        QTest::qWait(150);
        EXPECT_EQ(opened, QString::fromUtf8(c.title));
        // Takes the highlight off the menu bar before the next Alt key.
        window->menuBar()->setActiveAction(nullptr);
    }
}

TEST_F(DailyUse, PointerAndZoomBesideTheStatusLine)
{
    ASSERT_TRUE(app->lbl_readout);
    app->set_status(QStringLiteral("지점 추가됨: A"), QStringLiteral("green"));
    MapView* map = app->map_widget;
    // Before the pointer has been over the map there is no coordinate to show, only the zoom.
    EXPECT_EQ(app->lbl_readout->text(), QStringLiteral("줌 12"));
    QTest::mouseMove(map, QPoint(200, 150));
    const LatLon at = map->pixel_to_latlon(200, 150);
    EXPECT_EQ(app->lbl_readout->text(), QStringLiteral("위도 %1  경도 %2  줌 12")
                                            .arg(at.lat, 0, 'f', 5)
                                            .arg(at.lon, 0, 'f', 5));
    QTest::keyClick(map, Qt::Key_Plus);
    // Only the end of the text is checked, since the same pixel can mean another coordinate at the
    // new zoom.
    EXPECT_TRUE(app->lbl_readout->text().endsWith(QStringLiteral("줌 13")));
    QEvent leave(QEvent::Leave);
    // Leaving the map removes the coordinate and keeps the zoom.
    QApplication::sendEvent(map, &leave);
    EXPECT_EQ(app->lbl_readout->text(), QStringLiteral("줌 13"));
    // The status line keeps its own text and colour.
    EXPECT_EQ(app->status_text(), QStringLiteral("지점 추가됨: A"));
    EXPECT_EQ(app->status_color(), QStringLiteral("green"));
    EXPECT_EQ(app->lbl_status->parentWidget(), app->lbl_readout->parentWidget());
}

TEST_F(DailyUse, FitToDataShowsTracksAndWaypoints)
{
    QAction* fit = action_labelled(QStringLiteral("전체 데이터 보기"));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));

    // With nothing to fit, the command only reports that and leaves the zoom at 12.
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(app->status_text(), QStringLiteral("화면에 맞출 트랙이나 지점이 없습니다."));
    EXPECT_EQ(app->status_color(), QStringLiteral("gray"));
    EXPECT_DOUBLE_EQ(app->map_widget->zoom(), 12);

    TrackLine t{{{35.10, 129.00}, {35.20, 129.10}}, {0, 0}};
    // The path is drawn from the points before the line is moved into the list.
    t.path = app->map_widget->set_path(t.points, QStringLiteral("red"), 4);
    app->current_paths.push_back(std::move(t));
    dialogs->answer_string(QStringLiteral("제주"));
    app->add_waypoint_event({33.50, 126.50});
    key(Qt::Key_0, Qt::ControlModifier);
    MapView* map = app->map_widget;
    for (LatLon p : {LatLon{35.10, 129.00}, LatLon{35.20, 129.10}, LatLon{33.50, 126.50}}) {
        const QPointF px = map->latlon_to_pixel(p);
        EXPECT_GE(px.x(), 0);
        EXPECT_GE(px.y(), 0);
        EXPECT_LE(px.x(), map->width());
        EXPECT_LE(px.y(), map->height());
    }
    // The three points would also be in view on a map zoomed far out, so the zoom must stay at 6
    // or more.
    EXPECT_GE(map->zoom(), 6);
}

}  // namespace
