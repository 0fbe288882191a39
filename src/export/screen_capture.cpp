/*
 * Saves what the screen shows in the map area as an image. capture_screen() asks for a path, lets
 * the windows repaint, grabs the rectangle from capture_rect() and passes the picture to
 * write_image(). The helper and the grab report failure by throwing, and one handler turns that
 * into an error dialog.
 */
#include "export/screen_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QFrame>
#include <QImageWriter>
#include <QMainWindow>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>

#include <stdexcept>

#include "common/write_failure.h"
#include "map/map_view.h"
#include "services/dialogs.h"
#include "services/services.h"

namespace {

// The screen rectangle of the map view, stretched to the profile pane's bottom-right corner
// when that pane is shown; in global screen pixels.
QRect capture_rect(const MapView& map, const QWidget* pane)
{
    const QPoint top_left = map.mapToGlobal(QPoint(0, 0));
    int right = top_left.x() + map.width();
    int bottom = top_left.y() + map.height();
    if (pane && pane->isVisible()) {
        const QPoint corner = pane->mapToGlobal(QPoint(0, 0));
        // Taking the larger value means the pane can extend the rectangle but never shrink it
        // below the map.
        bottom = std::max(bottom, corner.y() + pane->height());
        right = std::max(right, corner.x() + pane->width());
    }
    // QRect's second corner is inclusive, hence the - 1: a map 800 wide at x = 100 gives right =
    // 900, a corner at 899 and a width of 800 again.
    return QRect(top_left, QPoint(right - 1, bottom - 1));
}

void write_image(const QImage& image, const QString& path)
{
    // Qt lists its formats in lower case, so "PNG" is lowered before the lookup. A name without an
    // extension gives an empty format and is refused.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        throw std::runtime_error(
            QStringLiteral("이 확장자로는 이미지를 저장할 수 없습니다: %1").arg(QFileInfo(path).fileName()).toStdString());
    // Encoded in memory first: the file then gets one write whose failure tells its reason.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        throw std::runtime_error(QStringLiteral("이미지를 저장하지 못했습니다: %1").arg(writer.errorString()).toStdString());
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an existing picture as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(write_failure_text(WriteStage::Create, path, file.errorString()).toStdString());
    if (!write_fully(file, bytes.constData(), bytes.size()) || !commit_fully(file))
        throw std::runtime_error(write_failure_text(WriteStage::Write, path, file.errorString()).toStdString());
}

}  // namespace

void capture_screen(AppServices& services, const QWidget* pane)
{
    QWidget* root = services.owner;
    const std::shared_ptr<Dialogs>& dialogs = services.dialogs;
    const QString path = dialogs->save_file(root, QStringLiteral("화면 캡처 저장위치"), QStringLiteral(".png"),
                                            {{QStringLiteral("PNG 이미지"), QStringLiteral("*.png")}});
    // An empty path means the dialog was cancelled, so the capture ends without a message.
    if (path.isEmpty())
        return;

    // The file dialog must be gone from the screen and the map fully drawn before reading it.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // repaint() draws at once, where update() would just queue the work; the event pass after it
    // lets the window system show the result.
    root->repaint();
    QApplication::processEvents(QEventLoop::AllEvents, 50);

    try {
        // Measured after the event passes, since these may still move or resize the widgets.
        const QRect rect = capture_rect(*services.map, pane);
        QScreen* screen = services.map->screen();
        if (!screen)
            throw std::runtime_error("화면을 읽을 수 없습니다.");
        // The grab takes offsets from this screen's own corner: on a second screen starting at x =
        // 1920, a map at global x = 2000 is grabbed from 80.
        const QPoint origin = screen->geometry().topLeft();
        const QPixmap pixels =
            screen->grabWindow(0, rect.x() - origin.x(), rect.y() - origin.y(), rect.width(), rect.height());
        // A platform may refuse to hand out screen contents, which shows as a null pixmap.
        if (pixels.isNull())
            throw std::runtime_error("화면을 읽을 수 없습니다.");
        write_image(pixels.toImage(), path);
    } catch (const std::exception& e) {
        dialogs->error(root, QStringLiteral("오류"), QString::fromUtf8(e.what()));
        return;
    }
    dialogs->information(root, QStringLiteral("저장 완료"),
                         QStringLiteral("스크린샷이 성공적으로 저장되었습니다:\n") + path);
}
