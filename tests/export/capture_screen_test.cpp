#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "export/screen_capture.h"
#include "map/map_view.h"
#include "support/app_fixture.h"
#include "support/map_services_fixture.h"
#include "support/file_size_limit.h"

namespace {

// Reading the screen needs a real one: these tests run on an X display (a second ctest entry
// under Xvfb) and are skipped on the offscreen platform.
// The capture on its own: a window holding only the map view.
template <typename Base>
class CaptureOn : public Base {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (platform " << QGuiApplication::platformName().toStdString() << ")";
        Base::SetUp();
        this->window->move(40, 30);
        this->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(this->window.get()));
        // A thick magenta line across the map: pixels that only the map view draws.
        view()->set_path({{37.60, 126.90}, {37.53, 127.05}}, QStringLiteral("#FF00FF"), 12);
        QTest::qWait(200);
    }
    MapView* view();
    void run_capture();
    QImage capture(const QString& name)
    {
        this->dialogs->answer_file(dir.filePath(name));
        run_capture();
        return QImage(this->dialogs->shown.back().text.section(QLatin1Char('\n'), 1));
    }
    static int count_colour(const QImage& image, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    }

    QTemporaryDir dir;
};

template <>
MapView* CaptureOn<MapServicesTest>::view()
{
    return map;
}
template <>
void CaptureOn<MapServicesTest>::run_capture()
{
    capture_screen(services, nullptr);
}
template <>
MapView* CaptureOn<AppTest>::view()
{
    return app->map_widget;
}
template <>
void CaptureOn<AppTest>::run_capture()
{
    app->take_screenshot();
}

// The capture function with the map view alone; the program's command with its profile pane.
using CaptureTest = CaptureOn<MapServicesTest>;
using CaptureApp = CaptureOn<AppTest>;

}  // namespace

TEST_F(CaptureTest, MapViewOnlyAndPngWithoutExtension)
{
    const QImage shot = capture(QStringLiteral("map"));
    ASSERT_EQ(dialogs->shown.size(), 2u);
    const auto& save = dialogs->shown[0];
    EXPECT_EQ(save.title, QStringLiteral("화면 캡처 저장위치"));
    EXPECT_EQ(save.default_extension, QStringLiteral(".png"));
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].label, QStringLiteral("PNG 이미지"));
    EXPECT_EQ(save.filters[0].patterns, QStringLiteral("*.png"));
    const QString path = dir.filePath(QStringLiteral("map.png"));
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("저장 완료"));
    EXPECT_EQ(dialogs->last().text, QStringLiteral("스크린샷이 성공적으로 저장되었습니다:\n") + path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), map->size());
    // What the screen shows is what the view drew: the line is there, and the top row is map,
    // not menu bar.
    const QImage drawn = map->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(count_colour(shot, qRgb(255, 0, 255)), 500);
    int same = 0;
    for (int x = 0; x < shot.width(); ++x)
        same += (shot.pixel(x, 0) & 0xFFFFFF) == (drawn.pixel(x, 0) & 0xFFFFFF);
    EXPECT_GT(same, shot.width() * 9 / 10);
}

TEST_F(CaptureApp, ProfilePaneExtendsToItsBottomRight)
{
    app->plot_elevation({0, 100, 200, 300}, {10, 40, 20, 30});
    if (!app->graph_visible)
        app->toggle_graph();
    QTest::qWait(200);
    const QImage shot = capture(QStringLiteral("both.png"));
    ASSERT_FALSE(shot.isNull());
    const QPoint map_top = app->map_widget->mapToGlobal(QPoint(0, 0));
    const QPoint pane_top = app->graph_frame->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(shot.width(), std::max(app->map_widget->width(), pane_top.x() + app->graph_frame->width() - map_top.x()));
    EXPECT_EQ(shot.height(), pane_top.y() + app->graph_frame->height() - map_top.y());
    EXPECT_GT(shot.height(), app->map_widget->height() + app->graph_frame->height());  // the sash included
    // The bottom of the picture is the white profile pane, not the status bar.
    EXPECT_GT(count_colour(shot.copy(0, shot.height() - 3, shot.width(), 3), qRgb(255, 255, 255)), shot.width());
}

// The pixels come from the screen: a window of another program over the map is in the image.
TEST_F(CaptureTest, WindowOverTheMapIsInTheImage)
{
    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setStyleSheet(QStringLiteral("background:#00FF00;"));
    cover.setAutoFillBackground(true);
    QPalette pal = cover.palette();
    pal.setColor(QPalette::Window, QColor(0, 255, 0));
    cover.setPalette(pal);
    const QPoint at = map->mapToGlobal(QPoint(100, 100));
    cover.setGeometry(at.x(), at.y(), 120, 80);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    QTest::qWait(200);
    const QImage shot = capture(QStringLiteral("cover.png"));
    EXPECT_EQ((shot.pixel(160, 140) & 0xFFFFFF), 0x00FF00u);
}

TEST_F(CaptureTest, CancelAndUnwritableFormat)
{
    dialogs->answer_file(QString());
    run_capture();
    EXPECT_EQ(dialogs->shown.size(), 1u);

    dialogs->answer_file(dir.filePath(QStringLiteral("shot.xyz")));
    run_capture();
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().title, QStringLiteral("오류"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("shot.xyz"))));

    dialogs->answer_file(dir.filePath(QStringLiteral("no/such/dir/shot.png")));
    run_capture();
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_TRUE(status_text.isEmpty());
}

// A full disk: said in Korean with the system's text after it; the old file stays.
TEST_F(CaptureTest, FullDiskIsSaidInKoreanAndTheOldFileStays)
{
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    dialogs->answer_file(path);
    {
        const FileSizeLimit full(1024);
        ASSERT_TRUE(full.ok());
        run_capture();
    }
    EXPECT_EQ(dialogs->last().kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->last().text,
              QStringLiteral("디스크 공간이 부족하여 파일을 저장할 수 없습니다: ") + path + QStringLiteral("\nFile too large"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}
