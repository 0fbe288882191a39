#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTranslator>

#include <curl/curl.h>

#include <iostream>

#include "app/map_app.h"
#include "export/mbtiles_worker.h"
#include "map/map_view.h"
#include "map/tile_provider.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// No exception may cross the event loop: one that escapes a handler is written to stderr
// and the program goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            std::cerr << "unhandled failure: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "unhandled failure" << std::endl;
        }
        return false;
    }
};

void declare_dpi_awareness()
{
#ifdef Q_OS_WIN
    // Qt has already made the process DPI-aware; this call then fails harmlessly, and it
    // only matters where Qt could not. Any failure is ignored.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwareness = HRESULT(WINAPI*)(int);
        if (auto fn = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness")))
            fn(1);
        FreeLibrary(shcore);
    }
#endif
}

}  // namespace

int main(int argc, char* argv[])
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    MapView::install_tile_provider(custom_request_image);

    GuardedApplication app(argc, argv);
    declare_dpi_awareness();
#ifndef Q_OS_WIN
    QFont::insertSubstitution(QStringLiteral("맑은 고딕"), QStringLiteral("NanumGothic"));
    QFont::insertSubstitution(QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic"));
#endif

    // Standard buttons of message boxes and file dialogs in Korean.
    QTranslator qt_korean;
    if (qt_korean.load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        qt_korean.load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QApplication::applicationDirPath() + QStringLiteral("/translations")))
        app.installTranslator(&qt_korean);

    // The controller watches the window's close requests and runs the close protocol.
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    new MapApp(window);
    window->show();
    const int code = app.exec();
    // An export abandoned by the close stops within a moment; its file is then closed cleanly.
    wait_for_mbtiles_exports(2000);
    return code;
}
