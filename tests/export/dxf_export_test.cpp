/*
 * Drives the DXF export from the main window down to the finished drawing. A test fills the app
 * with waypoints, a route or tracks, opens the settings dialog through export_to_dxf(), queues the
 * file dialog's answer and clicks the save button. It then checks the recorded dialogs, the status
 * line, and the drawing as the Python reader reports it. The answer has to be queued before the
 * click, because the click is what asks for it. A dialog that has closed lives on until its
 * deferred deletion runs, so tests that look for it again or open another call settle() first.
 */
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "export/dxf_export.h"
#include "export/dxf_settings_dialog.h"
#include "export/dxf_test_support.h"
#include "map/map_view.h"
#include "support/app_fixture.h"
#include "support/file_size_limit.h"

namespace {

// The helpers write to the same app members that the export reads, so a test needs neither mouse
// input nor a GPX file to set up its data.
class DxfExportTest : public AppTest {
protected:
    // The map view makes the marker and the app's list keeps the handle. The order of calls is the
    // order of the POINT and TEXT pairs in the drawing, which the tests rely on when they index
    // entities.
    void add_waypoint(double lat, double lon, const QString& name)
    {
        app->waypoints.push_back(app->map_widget->set_marker(lat, lon, name));
    }
    void add_track(const std::vector<LatLon>& points)
    {
        TrackLine line;
        line.points = points;
        // One elevation for each point keeps the two lists the same length; the value 10 itself is
        // not checked here.
        line.elevations.assign(points.size(), 10.0);
        line.path = app->map_widget->set_path(points, QStringLiteral("red"), 4);
        app->current_paths.push_back(line);
    }
    // Works only because export_to_dxf() returns while the dialog is still open. Gives null when
    // the export stopped before making a dialog, so callers assert on the result before using it.
    DxfSettingsDialog* open_dialog()
    {
        app->export_to_dxf();
        return window->findChild<DxfSettingsDialog*>();
    }
    // Presses the button with the file dialog answered by `file` ("" cancels).
    void press(DxfSettingsDialog* dialog, const QString& file)
    {
        dialogs->answer_file(file);
        // click() runs the connected handler before it returns, so the recorded dialogs can be
        // checked right after press().
        dialog->save_button->click();
    }
    // Deferred deletions wait for an event loop, which a test body does not run. Sending them by
    // hand with a null receiver covers every waiting object; without this, findChild() could still
    // return a dialog that has already closed.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Only builds the path; no file is created, so a test may check that the export left nothing
    // there.
    QString out(const QString& name = QStringLiteral("out.dxf")) { return dir.filePath(name); }

    // Each test gets a fresh folder, removed with the fixture, so the shared default name out.dxf
    // cannot clash between tests.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(DxfExportTest, NothingToExportTellsSoWithoutDialog)
{
    // Nothing has been added to the app, so the export has to stop at a single message.
    app->export_to_dxf();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("안내"));
    EXPECT_EQ(dialogs->last().text,
              QStringLiteral("화면에 내보낼 데이터(지점, 그려진 경로, 열려있는 GPX 궤적 등)가 없습니다."));
    EXPECT_EQ(dialogs->last().owner, window.get());
    // The dialog must not have been made at all, not merely hidden: findChild() would also find a
    // hidden one.
    EXPECT_EQ(window->findChild<DxfSettingsDialog*>(), nullptr);
}

TEST_F(DxfExportTest, SettingsDialogLooksAsDesigned)
{
    // One waypoint is enough to get past the message about missing data.
    add_waypoint(37.5, 127.0, QStringLiteral("a"));
    DxfSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("DXF 내보내기 설정"));
    EXPECT_EQ(dialog->size(), QSize(450, 250));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->heading->text(), QStringLiteral("도면(DXF) 좌표계 및 글자크기 고정"));
    EXPECT_TRUE(dialog->heading->font().bold());
    EXPECT_EQ(dialog->heading->font().pointSize(), 11);
    EXPECT_TRUE(dialog->crs_combo->isEditable());
    QStringList items;
    for (int i = 0; i < dialog->crs_combo->count(); ++i)
        items << dialog->crs_combo->itemText(i);
    // The order counts as well as the wording: the first entry is the default, and the cancel test
    // below picks index 3 and expects EPSG:5187.
    EXPECT_EQ(items, (QStringList{"EPSG:5186 (중부원점 2010)", "EPSG:5181 (중부원점 보정)",
                                  "EPSG:5174 (구중부원점 Bessel)", "EPSG:5187 (동부원점 2010)",
                                  "EPSG:5185 (서부원점 2010)", "EPSG:3857 (Web Mercator)"}));
    EXPECT_EQ(dialog->crs_combo->currentText(), items.first());
    // The full export below leaves this field alone and expects a text height of 2.0 from it.
    EXPECT_EQ(dialog->size_entry->text(), QStringLiteral("2.0"));
    EXPECT_EQ(dialog->save_button->text(), QStringLiteral("DXF 도면 추출 (Save)"));
    EXPECT_EQ(dialog->save_button->font().pointSize(), 10);
    // Everything fits inside the fixed window.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog->heading, dialog->crs_combo, dialog->size_entry,
                                                      dialog->save_button})
        EXPECT_TRUE(dialog->rect().contains(w->geometry())) << w->objectName().toStdString();
    // Opening the dialog asks and reports nothing; messages come only from the button.
    EXPECT_TRUE(dialogs->shown.empty());
}

// Waypoints, a route and two track lines, in the default system: one file that an outside
// reader accepts, with the layers, entities and positions in order.
TEST_F(DxfExportTest, FullExportInDefaultSystem)
{
    add_waypoint(38.0, 127.0, QStringLiteral("서울 기준점"));
    // An empty name brings out the fallback label, checked below as the text of the second
    // waypoint.
    add_waypoint(37.5, 127.1, QString());
    app->route_points = {{37.5, 127.0}, {37.6, 127.05}, {37.7, 127.1}};
    // This track ends where it began. It has to come out as an open polyline of four vertices with
    // the first one repeated, not as three vertices and a closed flag.
    add_track({{37.4, 126.9}, {37.41, 126.91}, {37.42, 126.9}, {37.4, 126.9}});
    add_track({{37.3, 126.8}, {37.31, 126.81}});

    DxfSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    press(dialog, out());
    // Needed for the check below that the dialog is gone after a successful export.
    settle();

    ASSERT_GE(dialogs->shown.size(), 2u);
    const auto& save = dialogs->shown[0];
    EXPECT_EQ(save.kind, QStringLiteral("save_file"));
    EXPECT_EQ(save.title, QStringLiteral("DXF 저장 위치"));
    // The file dialog sits over the settings dialog, which is still open at that moment.
    EXPECT_EQ(save.owner, static_cast<QWidget*>(dialog));
    EXPECT_EQ(save.default_extension, QStringLiteral(".dxf"));
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].label, QStringLiteral("DXF 도면 파일"));
    EXPECT_EQ(save.filters[0].patterns, QStringLiteral("*.dxf"));

    const auto& done = dialogs->last();
    EXPECT_EQ(done.kind, QStringLiteral("information"));
    EXPECT_EQ(done.title, QStringLiteral("저장 완료"));
    EXPECT_EQ(done.text, QStringLiteral("도면 파일(DXF)이 완벽하게 추출되었습니다.\n경로: ") + out());
    // The success message belongs to the main window, since the settings dialog goes away on
    // success. Error messages belong to the settings dialog, which stays.
    EXPECT_EQ(done.owner, window.get());
    // The status line shows the bare file name, while the message box gives the whole path.
    EXPECT_EQ(app->status_text(), QStringLiteral("DXF 저장 성공: out.dxf"));
    EXPECT_EQ(app->status_color(), QStringLiteral("green"));
    EXPECT_EQ(window->findChild<DxfSettingsDialog*>(), nullptr);

    const QJsonObject dxf = read_back(out());
    EXPECT_EQ(dxf[QStringLiteral("version")].toString(), QStringLiteral("AC1024"));
    EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray());
    const QJsonObject layers = dxf[QStringLiteral("layers")].toObject();
    // The number read back is the one given to the layer when it is added, not a count of
    // entities: PointsLayer holds four entities here and still reports 1.
    EXPECT_EQ(layers[QStringLiteral("PointsLayer")].toInt(), 1);
    EXPECT_EQ(layers[QStringLiteral("RouteLayer")].toInt(), 5);
    EXPECT_EQ(layers[QStringLiteral("GPXLayer")].toInt(), 3);
    EXPECT_EQ(dxf[QStringLiteral("styles")][QStringLiteral("KOREAN")].toString(), QStringLiteral("malgun.ttf"));
    // Waypoints come first, then the route, then the tracks. Two waypoints give two POINT and TEXT
    // pairs, the route gives one polyline and the tracks two, so the checks below use e[0] to
    // e[6].
    EXPECT_EQ(entity_kinds(dxf),
              (QStringList{"POINT@PointsLayer", "TEXT@PointsLayer", "POINT@PointsLayer", "TEXT@PointsLayer",
                           "LWPOLYLINE@RouteLayer", "LWPOLYLINE@GPXLayer", "LWPOLYLINE@GPXLayer"}));

    const QJsonArray e = dxf[QStringLiteral("entities")].toArray();
    // 38 N, 127 E is the origin of EPSG:5186: its false easting and northing, easting first.
    const QJsonArray origin = e[0][QStringLiteral("at")].toArray();
    EXPECT_NEAR(origin[0].toDouble(), 200000.0, 1e-6);
    EXPECT_NEAR(origin[1].toDouble(), 600000.0, 1e-6);
    EXPECT_EQ(e[1][QStringLiteral("text")].toString(), QStringLiteral("서울 기준점"));
    // The label is placed exactly on its point, with no offset.
    EXPECT_EQ(e[1][QStringLiteral("at")], e[0][QStringLiteral("at")]);
    EXPECT_DOUBLE_EQ(e[1][QStringLiteral("height")].toDouble(), 2.0);
    EXPECT_EQ(e[1][QStringLiteral("style")].toString(), QStringLiteral("KOREAN"));
    // Zero for both is the DXF default, left and on the baseline, where the insertion point alone
    // places the text.
    EXPECT_EQ(e[1][QStringLiteral("halign")].toInt(), 0);
    EXPECT_EQ(e[1][QStringLiteral("valign")].toInt(), 0);
    EXPECT_EQ(e[3][QStringLiteral("text")].toString(), QStringLiteral("지점"));
    EXPECT_EQ(e[4][QStringLiteral("points")].toArray().size(), 3);
    const QJsonArray closed_track = e[5][QStringLiteral("points")].toArray();
    ASSERT_EQ(closed_track.size(), 4);
    EXPECT_FALSE(e[5][QStringLiteral("closed")].toBool());
    // The repeated vertex is compared exactly, since equal input has to project to equal output.
    EXPECT_EQ(closed_track.first(), closed_track.last());
    EXPECT_FALSE(e[5][QStringLiteral("widths_or_bulges")].toBool());
    EXPECT_EQ(e[6][QStringLiteral("points")].toArray().size(), 2);
}

// A layer is made when its kind of data exists, even when nothing ends up on it.
TEST_F(DxfExportTest, LayersOnlyForExistingKinds)
{
    struct Case {
        const char* name;
        bool waypoint;
        std::vector<LatLon> route;
        std::vector<LatLon> track;
        // Layer "0" belongs to every DXF drawing, so it is expected in each case beside the layer
        // made for the data.
        QStringList layers;
        QStringList entities;
    };
    // A single point makes no line, so the route and track cases expect their layer but an empty
    // entity list.
    const std::vector<Case> cases = {
        {"only waypoints", true, {}, {}, {"0", "PointsLayer"}, {"POINT@PointsLayer", "TEXT@PointsLayer"}},
        {"one-point route", false, {{37.5, 127.0}}, {}, {"0", "RouteLayer"}, {}},
        {"one-vertex track", false, {}, {{37.5, 127.0}}, {"0", "GPXLayer"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one app, so data from the pass before has to go. The route needs no
        // clearing because it is assigned anew below.
        app->waypoints.clear();
        app->current_paths.clear();
        if (c.waypoint)
            add_waypoint(37.5, 127.0, QStringLiteral("p"));
        app->route_points = c.route;
        if (!c.track.empty())
            add_track(c.track);
        DxfSettingsDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        // A file name of its own for each case keeps a drawing from an earlier pass from being
        // read by mistake.
        const QString path = out(QString::fromUtf8(c.name) + QStringLiteral(".dxf"));
        press(dialog, path);
        // Removes the closed dialog before the next pass, where open_dialog() could otherwise pick
        // up the old one.
        settle();
        const QJsonObject dxf = read_back(path);
        EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray());
        QStringList layers = dxf[QStringLiteral("layers")].toObject().keys();
        layers.removeAll(QStringLiteral("Defpoints"));  // the reader adds its own on loading
        // Layers are compared as a sorted list, so the expected lists in the table have to be
        // sorted too.
        layers.sort();
        EXPECT_EQ(layers, c.layers);
        EXPECT_EQ(entity_kinds(dxf), c.entities);
    }
}

TEST_F(DxfExportTest, TextSizeIsReadAsANumber)
{
    struct Case {
        QString typed;
        // Empty means that the typed text must be refused.
        std::optional<double> height;
    };
    // Spaces around the number are dropped, so "  3.5 " gives 3.5, and zero and negative sizes are
    // accepted. A decimal comma is refused, and so are nan and inf, although they name
    // floating-point values.
    const std::vector<Case> cases = {
        {QStringLiteral("2.0"), 2.0},     {QStringLiteral("  3.5 "), 3.5}, {QStringLiteral("0"), 0.0},
        {QStringLiteral("-1.5"), -1.5},   {QStringLiteral("abc"), {}},     {QStringLiteral(""), {}},
        {QStringLiteral("2,0"), {}},      {QStringLiteral("nan"), {}},     {QStringLiteral("inf"), {}},
    };
    add_waypoint(37.5, 127.0, QStringLiteral("p"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Checks the parser by itself first; the rest of the pass checks that the dialog acts on
        // the same result.
        EXPECT_EQ(parse_text_size(c.typed), c.height);
        // The count below covers this pass alone.
        dialogs->shown.clear();
        DxfSettingsDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        dialog->size_entry->setText(c.typed);
        if (!c.height) {
            dialog->save_button->click();
            // A single entry proves that the size is checked before the file dialog is opened: no
            // answer was queued and none was asked for.
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
            EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
            EXPECT_EQ(dialogs->last().text, QStringLiteral("글자 크기는 숫자여야 합니다."));
            EXPECT_EQ(dialogs->last().owner, static_cast<QWidget*>(dialog));
            EXPECT_TRUE(dialog->isVisible());
            // The dialog stays open after an error, so it is closed by hand; otherwise the next
            // pass would find two.
            dialog->close();
        } else {
            const QString path = out(QStringLiteral("size.dxf"));
            press(dialog, path);
            const QJsonObject dxf = read_back(path);
            EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray());
            // Entity 0 is the POINT and entity 1 its TEXT, the only one with a height to check.
            EXPECT_DOUBLE_EQ(dxf[QStringLiteral("entities")][1][QStringLiteral("height")].toDouble(), *c.height);
        }
        settle();
    }
}

TEST_F(DxfExportTest, TypedCodesAndUnknownCode)
{
    // The point lies on the zone's central meridian, which makes its easting known without a
    // projection library.
    add_waypoint(38.0, 129.0, QStringLiteral("p"));

    // UTM zone 52 N has its central meridian at 129 E: easting 500000 exactly, northing the
    // meridian arc to 38 N (4 207 498 m) scaled by 0.9996.
    DxfSettingsDialog* dialog = open_dialog();
    // Spaces in front and words after the code must not matter; only EPSG:32652 selects the
    // system.
    dialog->crs_combo->setEditText(QStringLiteral("  EPSG:32652 UTM 52N"));
    press(dialog, out(QStringLiteral("utm.dxf")));
    settle();
    const QJsonObject utm = read_back(out(QStringLiteral("utm.dxf")));
    EXPECT_NEAR(utm[QStringLiteral("entities")][0][QStringLiteral("at")][0].toDouble(), 500000.0, 1e-6);
    // 4207498 times 0.9996 is 4205815.0. The arc is rounded to a metre, hence the tolerance of one
    // metre.
    EXPECT_NEAR(utm[QStringLiteral("entities")][0][QStringLiteral("at")][1].toDouble(), 4205815.0, 1.0);

    dialogs->shown.clear();
    // A marker text: finding it unchanged at the end shows that a failed export leaves the status
    // line alone.
    app->set_status(QStringLiteral("before"), QStringLiteral("gray"));
    dialog = open_dialog();
    dialog->crs_combo->setEditText(QStringLiteral("EPSG:999999 (none)"));
    press(dialog, out(QStringLiteral("unknown.dxf")));
    // The file dialog and then the error: an unknown code is reported only after a path has been
    // chosen.
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
    EXPECT_TRUE(dialogs->last().text.startsWith(QStringLiteral("DXF 변환 및 저장 중 치명적 오류 발생:\n")));
    // Something has to follow the fixed heading, so that the user sees a reason.
    EXPECT_GT(dialogs->last().text.size(), QStringLiteral("DXF 변환 및 저장 중 치명적 오류 발생:\n").size());
    EXPECT_EQ(dialogs->last().owner, static_cast<QWidget*>(dialog));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("unknown.dxf"))));
    EXPECT_EQ(app->status_text(), QStringLiteral("before"));
}

TEST_F(DxfExportTest, BlankCodeDoesNothingAndCancelKeepsValues)
{
    add_waypoint(37.5, 127.0, QStringLiteral("p"));
    DxfSettingsDialog* dialog = open_dialog();
    dialog->crs_combo->setEditText(QStringLiteral("   "));
    dialog->save_button->click();
    // A blank code ends the click before any message or file dialog, and the same dialog is used
    // again below.
    EXPECT_TRUE(dialogs->shown.empty());

    // Choosing an entry also replaces the blanks typed into the edit field.
    dialog->crs_combo->setCurrentIndex(3);
    dialog->size_entry->setText(QStringLiteral("7.5"));
    press(dialog, QString());
    // If cancelling had closed the dialog, its deletion would happen here and the next check would
    // show it.
    settle();
    ASSERT_EQ(window->findChild<DxfSettingsDialog*>(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->crs_combo->currentText(), QStringLiteral("EPSG:5187 (동부원점 2010)"));
    EXPECT_EQ(dialog->size_entry->text(), QStringLiteral("7.5"));
    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(app->status_text(), QStringLiteral("대기 중"));
}

// A failed write is reported over the dialog; an export over an existing file replaces it.
TEST_F(DxfExportTest, UnwritablePathAndReplacedFile)
{
    add_waypoint(37.5, 127.0, QStringLiteral("new"));
    DxfSettingsDialog* dialog = open_dialog();
    press(dialog, dir.filePath(QStringLiteral("missing/folder/x.dxf")));
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs->last().text.startsWith(QStringLiteral("DXF 변환 및 저장 중 치명적 오류 발생:\n")));
    EXPECT_TRUE(dialog->isVisible());

    QFile old(out());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The same dialog is used for the second try: a failed write must leave it ready to work.
    press(dialog, out());
    settle();
    // Reading back a valid drawing with the new label shows that the old content was replaced, not
    // added to.
    EXPECT_EQ(read_back(out())[QStringLiteral("entities")][1][QStringLiteral("text")].toString(), QStringLiteral("new"));
}

// Names are read when the button is pressed; Korean text and a line break survive as text.
TEST_F(DxfExportTest, NamesWithLineBreaksStayOneText)
{
    add_waypoint(37.5, 127.0, QStringLiteral("첫째 줄\n둘째 줄"));
    DxfSettingsDialog* dialog = open_dialog();
    // Added while the dialog is already open, so a list copied on opening would miss it.
    add_waypoint(37.6, 127.0, QStringLiteral("나중에 추가"));
    press(dialog, out());
    const QJsonObject dxf = read_back(out());
    EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray());
    // The line break turns into one space; the label is neither cut nor split into two entities.
    EXPECT_EQ(dxf[QStringLiteral("entities")][1][QStringLiteral("text")].toString(), QStringLiteral("첫째 줄 둘째 줄"));
    EXPECT_EQ(dxf[QStringLiteral("entities")][3][QStringLiteral("text")].toString(), QStringLiteral("나중에 추가"));
}

// A full disk or a folder that cannot be written: said in Korean with the system's text
// after it; an old file of the same name stays as it was.
TEST_F(DxfExportTest, FullDiskAndMissingFolderAreSaidInKorean)
{
    std::vector<LatLon> many;
    // The track must outgrow the 16 KiB limit set below. Even at four bytes a vertex, 5000
    // vertices would take 20000 bytes, more than 16384.
    for (int i = 0; i < 5000; ++i)
        many.push_back({37 + i * 1e-5, 127 + i * 1e-5});
    add_track(many);
    DxfSettingsDialog* dialog = open_dialog();
    const QByteArray old = "old drawing\n";
    {
        QFile f(out());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const QString lead = QStringLiteral("DXF 변환 및 저장 중 치명적 오류 발생:\n");
    {
        // The inner block ends the limit's life right after the export, so the checks and the
        // second export run without it. The old file is written before it starts.
        const FileSizeLimit full(16 * 1024);
        ASSERT_TRUE(full.ok());
        press(dialog, out());
    }
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().text,
              lead + QStringLiteral("디스크 공간이 부족하여 파일을 저장할 수 없습니다: ") + out() + QStringLiteral("\nFile too large"));
    QFile f(out());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // The drawing is the only file in the folder, so the failed write left no partial or temporary
    // file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.dxf")});

    press(dialog, dir.filePath(QStringLiteral("missing/x.dxf")));
    EXPECT_TRUE(dialogs->last().text.startsWith(
        lead + QStringLiteral("폴더에 파일을 쓸 수 없습니다 (폴더가 없거나 쓰기 권한이 없습니다): ") + dir.filePath(QStringLiteral("missing/x.dxf")) +
        QStringLiteral("\n")))
        << dialogs->last().text.toStdString();
    EXPECT_FALSE(dialogs->last().text.section(QLatin1Char('\n'), 2).isEmpty());
    EXPECT_TRUE(dialog->isVisible());
}
