/*
 * Builds the main window around the map view and connects what the user does to the subsystems'
 * commands. Menu bar actions, shortcuts and dropped files run through guarded(). The constructor
 * has an order to keep: the map comes first, then its right-click commands, then
 * create_controls(), which connects to the map's signals and makes the status label that
 * set_status() writes to. Closing goes one way whoever asks: eventFilter() catches the window's
 * close event and lets it pass only once approve_close() has said yes.
 */
#include "app/map_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QDropEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QUrl>


#include "app/close_request_filter.h"
#include "services/desktop.h"
#include "services/dialogs.h"
#include "common/settings.h"
#include "gpx/track_formats.h"
#include "map/map_view.h"

namespace {

// The status bar's web link: a label that opens an address when clicked.
class LinkLabel : public QLabel {
public:
    LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
        : QLabel(text, parent), on_click_(std::move(on_click))
    {
    }

protected:
    // Acts when the left button goes down, not on its release; other buttons do nothing.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            MapApp::guarded("web link", on_click_);
    }

private:
    std::function<void()> on_click_;
};

}  // namespace

// Forwards to the map view's version, so handlers here and in the map are run under the same rule.
// `where` names the action.
void MapApp::guarded(const char* where, const std::function<void()>& fn)
{
    MapView::guarded(where, fn);
}

// The window is the QObject parent, so destroying the window deletes this object and the creator
// need not keep a pointer. Options left empty fall back to the Qt dialogs, the Qt desktop and the
// program's own directory; a caller that passes its own dialogs answers the prompts itself.
MapApp::MapApp(QMainWindow* window, Options options) : QObject(window)
{
    dialogs = options.dialogs ? options.dialogs : std::make_shared<QtDialogs>();
    desktop = options.desktop ? options.desktop : std::make_shared<QtDesktop>();
    program_dir = options.program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : options.program_dir;

    root = window;
    services.owner = window;
    // Subsystems reach the status line through this callback. It ends in set_status(), which needs
    // lbl_status, so nothing may report a status before create_controls() has made that label.
    services.set_status = [this](const QString& text, const QString& color) { set_status(text, color); };
    // The lambda holds a bare pointer, so the pane has to outlive every call the track editor
    // makes through it.
    track_editor_->on_lines_changed = [pane = profile_pane_.get()] { pane->schedule_refresh(); };
    root->setWindowTitle(QStringLiteral("QUORVIK  GPS Tool 프로그램"));
    root->resize(1200, 800);

    auto* central = new QWidget(root);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // Row 0, the split pane, takes all the spare height; row 1 keeps just the height of the status
    // bar that create_controls() puts there.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);
    root->setCentralWidget(central);

    main_paned = new QSplitter(Qt::Vertical, central);
    main_paned->setObjectName(QStringLiteral("main_paned"));
    main_paned->setHandleWidth(6);
    // Dragging the handle stops at a pane's minimum size instead of folding it away.
    main_paned->setChildrenCollapsible(false);
    main_paned->setStyleSheet(QStringLiteral(
        "QSplitter#main_paned{background:#ccc;}"
        "QSplitter#main_paned::handle{background:#ccc;border-top:1px solid #eee;border-bottom:1px solid #999;}"));
    grid->addWidget(main_paned, 0, 0);

    map_widget = new MapView(main_paned);
    overlays_->show_osm_base(true);
    // The map's menus are shown through `dialogs`, so a replacement passed in the options answers
    // these as well.
    map_widget->set_menu_chooser([this](QWidget* owner, QPoint pos, const QStringList& labels) {
        return dialogs->popup_menu(owner, pos, labels);
    });
    main_paned->addWidget(map_widget);
    main_paned->setStretchFactor(0, 1);

    register_map_commands();

    // The profile pane exists from the start but joins the split pane only when shown.
    profile_pane_->create_frame(main_paned);

    map_widget->set_position(37.5665, 126.978);
    map_widget->set_zoom(12);

    // Ctrl+Z with the letter in either case (Caps Lock or Shift).
    for (const QKeySequence& seq : {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}) {
        auto* shortcut = new QShortcut(seq, root);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { guarded("undo", [this] { undo_action(nullptr); }); });
    }
    auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), root);
    connect(redo, &QShortcut::activated, this, [this] { guarded("redo", [this] { redo_action(); }); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    connect(escape, &QShortcut::activated, this, [this] { guarded("escape", [this] { escape_track_edit(); }); });

    // Has to follow the map and the grid: it connects to map_widget's signals and takes the
    // central widget's layout as a QGridLayout with a static_cast, so another kind of layout above
    // would break it.
    create_controls();
    // From here on eventFilter() sees the window's drags, drops and close events before the window
    // does.
    root->installEventFilter(this);
    root->setAcceptDrops(true);  // a GPX file dropped on the window opens as "gpx열기" would
    // The export's progress window is modal; the main window's close request still counts.
    close_requests_ = std::make_unique<BlockedCloseRequests>(root, [this] { return mbtiles_export_->running(); });

    // Waits a second so that the window can appear first. With `this` as the timer's context, the
    // check is dropped if the object is destroyed before then.
    if (options.environment_check)
        QTimer::singleShot(1000, this, [this] { guarded("check_environment", [this] { check_environment(); }); });
}

// Defined in this file, where BlockedCloseRequests is a complete type, as the unique_ptr needs to
// delete it.
MapApp::~MapApp() = default;

// The map's right-click menu, in its order.
void MapApp::register_map_commands()
{
    // Each command receives the map position of the click. For the two that add a point it is the
    // new point's place; the saves pass it on to the GPX subsystem, while the menu bar calls the
    // same saves without one.
    map_widget->add_right_click_menu_command(QStringLiteral("지점추가"), [this](LatLon at) { add_waypoint_event(at); });
    map_widget->add_right_click_menu_command(QStringLiteral("경로점추가"), [this](LatLon at) { add_route_point_event(at); });
    map_widget->add_right_click_menu_command(QStringLiteral("경로저장"), [this](LatLon at) { save_route_event(at); });
    map_widget->add_right_click_menu_command(QStringLiteral("지점저장"), [this](LatLon at) { save_waypoints_event(at); });
    map_widget->add_right_click_menu_command(QStringLiteral("트랙으로 저장"), [this](LatLon at) { save_track_event(at); });
}

void MapApp::create_controls()
{
    const QFont menu_font(QStringLiteral("맑은 고딕"), 11);
    QApplication::setFont(menu_font, "QMenu");
    QApplication::setFont(menu_font, "QMenuBar");

    QMenuBar* bar = root->menuBar();
    bar->setFont(menu_font);
    // A disabled blank entry that only indents the first menu.
    QAction* spacer = bar->addAction(QStringLiteral("   "));
    spacer->setEnabled(false);

    // Adds one entry that runs `fn` through guarded(). Only the pointer `where` is kept, not its
    // text, so it must be a string literal or something else that lives as long as the action. The
    // action is returned so that the caller can give it a shortcut.
    auto add = [this](QMenu* menu, const QString& label, const char* where, std::function<void()> fn) {
        QAction* a = menu->addAction(label);
        connect(a, &QAction::triggered, this, [where, fn = std::move(fn)] { guarded(where, fn); });
        return a;
    };
    auto make_menu = [&](const QString& title) {
        QMenu* m = bar->addMenu(title);
        m->setFont(menu_font);
        m->setTearOffEnabled(false);
        return m;
    };

    QMenu* file = make_menu(QStringLiteral("  파일  "));
    add(file, QStringLiteral("gpx열기"), "load_gpx", [this] { load_gpx(); })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    add(file, QStringLiteral("gpx저장"), "save_gpx_event", [this] { save_gpx_event(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    add(file, QStringLiteral("DXF -> Map 변환 (Tessel 실행)"), "run_tessel", [this] { run_tessel(); });
    add(file, QStringLiteral("화면 요소를 DXF로 내보내기"), "export_to_dxf", [this] { export_to_dxf(); });
    file->addSeparator();
    add(file, QStringLiteral("모두 지우고 초기화"), "reset_all", [this] { reset_all(); });

    QMenu* edit = make_menu(QStringLiteral("  편집  "));
    QMenu* icons = edit->addMenu(QStringLiteral("지점 아이콘 크기 변경"));
    icons->setFont(menu_font);
    // The style names must match those marker_icon_size() compares with, and the labels repeat its
    // sizes of 12, 18 and 30, so a change belongs in both places. A misspelt name would fall
    // through to the 12-pixel circle. "default" gives size 0 there, which means no image and the
    // view's own balloon.
    add(icons, QStringLiteral("작은 점 (12px)"), "set_marker_style", [this] { set_marker_style(QStringLiteral("small")); });
    add(icons, QStringLiteral("중간 점 (18px)"), "set_marker_style", [this] { set_marker_style(QStringLiteral("medium")); });
    add(icons, QStringLiteral("큰 점 (30px)"), "set_marker_style", [this] { set_marker_style(QStringLiteral("large")); });
    add(icons, QStringLiteral("기본 모양 (풍선)"), "set_marker_style", [this] { set_marker_style(QStringLiteral("default")); });
    edit->addSeparator();
    // Switching the mode clears the route each time, on or off; the separate clear entry below
    // leaves the mode as it is.
    add(edit, QStringLiteral("경로작성"), "toggle_routing_mode", [this] { toggle_routing_mode(); });
    add(edit, QStringLiteral("경로저장"), "save_route_event", [this] { save_route_event(); });
    edit->addSeparator();
    add(edit, QStringLiteral("경로 초기화"), "clear_route", [this] { clear_route(); });
    edit->addSeparator();
    add(edit, QStringLiteral("트랙편집"), "toggle_track_edit_mode", [this] { toggle_track_edit_mode(); });
    add(edit, QStringLiteral("트랙면적계산"), "calculate_track_area", [this] { calculate_track_area(); });

    QMenu* map = make_menu(QStringLiteral("  지도  "));
    add(map, QStringLiteral("map파일열기"), "load_mapsforge", [this] { load_mapsforge(); });
    add(map, QStringLiteral("테마(스킨)변경"), "select_theme", [this] { select_theme(); });
    map->addSeparator();
    add(map, QStringLiteral("구글위성지도"), "load_google_satellite", [this] { load_google_satellite(); });
    add(map, QStringLiteral("기본OSM지도"), "load_osm_base", [this] { load_osm_base(); });
    add(map, QStringLiteral("Vworld도로지도"), "load_vworld_base", [this] { load_vworld_base(); });
    add(map, QStringLiteral("Vworld위성영상"), "load_vworld_satellite", [this] { load_vworld_satellite(); });
    map->addSeparator();
    add(map, QStringLiteral("오버레이(MBTiles)열기"), "load_mbtiles_overlay", [this] { load_mbtiles_overlay(); });
    add(map, QStringLiteral("오버레이 지우기"), "clear_overlay", [this] { clear_overlay(); });
    map->addSeparator();
    add(map, QStringLiteral("오버레이투명도 조절"), "set_mbtiles_opacity", [this] { set_mbtiles_opacity(); });
    map->addSeparator();
    add(map, QStringLiteral("화면캡처"), "take_screenshot", [this] { take_screenshot(); });
    add(map, QStringLiteral("mbtiles저장"), "export_mbtiles", [this] { export_mbtiles(); });
    map->addSeparator();
    add(map, QStringLiteral("고도표 보이기/숨기기"), "toggle_graph", [this] { toggle_graph(); });
    map->addSeparator();
    add(map, QStringLiteral("전체 데이터 보기"), "fit_to_data", [this] { fit_to_data(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    map->addSeparator();
    add(map, QStringLiteral("map파일 겹쳐열기"), "load_mapsforge_over", [this] { load_mapsforge_over(); });

    QMenu* other = make_menu(QStringLiteral("  기타  "));
    add(other, QStringLiteral("프로그램정보"), "show_about", [this] { show_about(); });
    add(other, QStringLiteral("간단사용법"), "show_help", [this] { show_help(); });
    // Comes last because it needs all four menus to exist.
    add_menu_keys({{file, Qt::Key_F}, {edit, Qt::Key_E}, {map, Qt::Key_M}, {other, Qt::Key_H}});

    // Status bar: the status line and, at the right end, the maker's web link.
    auto* grid = static_cast<QGridLayout*>(root->centralWidget()->layout());
    auto* status_bar = new QFrame(root->centralWidget());
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_bar->setLineWidth(1);
    // The selector names this one frame, so the rule is not inherited by the labels inside it,
    // which set their own colours.
    status_bar->setStyleSheet(QStringLiteral("QFrame#status_bar{background:#f0f0f0;}"));
    auto* row = new QHBoxLayout(status_bar);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    lbl_status = new QLabel(status_bar);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_status->setContentsMargins(10, 2, 10, 2);
    // Status texts carry waypoint names and paths; as plain text, a name such as "<b>A</b>" is
    // shown letter by letter instead of being read as markup.
    lbl_status->setTextFormat(Qt::PlainText);
    // The only stretched item in the row, so it pushes the readout and the link to the right end.
    row->addWidget(lbl_status, 1);

    lbl_readout = new QLabel(status_bar);
    lbl_readout->setObjectName(QStringLiteral("lbl_readout"));
    lbl_readout->setStyleSheet(QStringLiteral("color:#333333;background:#f0f0f0;"));
    lbl_readout->setContentsMargins(10, 2, 10, 2);
    lbl_readout->setTextFormat(Qt::PlainText);
    row->addWidget(lbl_readout, 0);
    // The readout follows the pointer and is told when it leaves. A zoom can change without any
    // pointer movement, so that signal passes the remembered position again.
    connect(map_widget, &MapView::pointer_moved, this, [this](LatLon at) { update_readout(at); });
    connect(map_widget, &MapView::pointer_left, this, [this] { update_readout(std::nullopt); });
    connect(map_widget, &MapView::zoom_changed, this, [this] { update_readout(readout_pointer_); });
    update_readout(std::nullopt);
    map_widget->setFocus();

    // The label shows the address in capitals, while a click opens the separate maker_url.
    lbl_link = new LinkLabel(settings::maker_address.toUpper(),
                             [this] { desktop->open_url(settings::maker_url); }, status_bar);
    QFont link_font(QStringLiteral("Arial"), 10);
    link_font.setBold(true);
    lbl_link->setFont(link_font);
    lbl_link->setStyleSheet(QStringLiteral("color:#2980B9;background:#f0f0f0;"));
    lbl_link->setContentsMargins(10, 2, 10, 2);
    lbl_link->setCursor(Qt::PointingHandCursor);
    row->addWidget(lbl_link, 0);

    grid->addWidget(status_bar, 1, 0);
    // The first status, possible only now that lbl_status exists.
    set_status(QStringLiteral("대기 중"), QStringLiteral("gray"));
}

// The shade each status colour is drawn in: the same colour, dark enough for a contrast of
// at least 4.5:1 on the status bar's #f0f0f0. Other names are drawn as they are.
QString status_shade(const QString& color)
{
    // Built on the first call and reused by later ones.
    static const QHash<QString, QString> shades = {
        {QStringLiteral("gray"), QStringLiteral("#6b6b6b")},   {QStringLiteral("blue"), QStringLiteral("#0000ff")},
        {QStringLiteral("green"), QStringLiteral("#007000")},  {QStringLiteral("orange"), QStringLiteral("#a85400")},
        {QStringLiteral("red"), QStringLiteral("#cc0000")},
    };
    return shades.value(color, color);
}

void MapApp::set_status(const QString& text, const QString& color)
{
    // Keeps the name as given, not the shade: after "gray" status_color() still answers "gray",
    // though the label is drawn in #6b6b6b.
    status_color_ = color;
    lbl_status->setStyleSheet(QStringLiteral("color:%1;background:#f0f0f0;").arg(status_shade(color)));
    lbl_status->setText(text);
}

// Empty until create_controls() has made the label, so it can be asked at any time.
QString MapApp::status_text() const
{
    return lbl_status ? lbl_status->text() : QString();
}

QString MapApp::status_color() const
{
    return status_color_;
}

void MapApp::on_close()
{
    // The window's close event runs the protocol (eventFilter), whoever asked for the close.
    root->close();
}

// Decides whether the window may close; false keeps it open. Answering No goes straight on and
// gives the changes up. The export and the map server are let go only after the last point at
// which the user can still stay, so a cancelled close leaves both running.
bool MapApp::approve_close()
{
    if (unsaved_changes) {
        const auto answer = dialogs->ask_yes_no_cancel(
            root, QStringLiteral("종료 확인"),
            QStringLiteral("작업 중이던 저장되지 않은 지점이나 경로 편집 내용이 있습니다.\n종료 전에 저장하시겠습니까?"));
        if (answer == Dialogs::Answer::Cancel)
            return false;
        // Yes saves everything there is (waypoints, route and track lines) in one file; with
        // nothing left on the map there is nothing to lose.
        if (answer == Dialogs::Answer::Yes && !(waypoints.empty() && route_points.empty() && current_paths.empty())) {
            save_gpx_event();
            // The save returns nothing, so its outcome is read from the flag: still set means the
            // changes were not saved, and the window stays open.
            if (unsaved_changes)
                return false;
        }
    }
    abandon_mbtiles_export();
    map_server_->let_go();
    return true;
}

// The first local file of a drag in a format the program opens, if it carries one.
static QString dropped_gpx(const QMimeData* data)
{
    // An empty string tells the caller that there is nothing to open.
    if (!data || !data->hasUrls())
        return {};
    // The first match wins: given a web link and then two track files, the first track file is
    // taken and the second is ignored.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && is_track_file(url.toLocalFile()))
            return url.toLocalFile();
    return {};
}

bool MapApp::eventFilter(QObject* watched, QEvent* event)
{
    // Both events are answered, because Qt asks again as the drag moves. A drag without a usable
    // file falls through and is not accepted here.
    if (watched == root && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (!dropped_gpx(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    }
    if (watched == root && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Kept as a string of its own, since the queued call below runs after the drop event and
        // its data are gone.
        const QString path = dropped_gpx(drop->mimeData());
        if (!path.isEmpty()) {
            drop->acceptProposedAction();
            // Opened once the drop is over: the import may ask its questions.
            QMetaObject::invokeMethod(
                this, [this, path] { guarded("open dropped GPX", [&] { open_gpx_file(path); }); },
                Qt::QueuedConnection);
            return true;
        }
    }
    if (watched == root && event->type() == QEvent::Close) {
        // Once given, the approval holds, so a further close event asks nothing again. The flag is
        // set only from a returned answer and stays false if approve_close() ends in an exception.
        if (!close_approved_)
            guarded("on_close", [this] { close_approved_ = approve_close(); });
        if (!close_approved_) {
            // Both steps matter: ignoring the event tells close() that it was refused, and
            // returning true keeps the window's own handler from accepting it after all.
            event->ignore();
            return true;
        }
        // No return here: the base class filter answers false, so the event goes on to the window,
        // which then closes.
        event->accept();
    }
    return QObject::eventFilter(watched, event);
}

// The local file's URL as the system spells it: "file:///C:/prog/help.html" on Windows,
// "file:///opt/prog/help.html" elsewhere; blanks and Korean letters stay as they are.
static QString page_url(const QString& program_dir, const QString& file)
{
    // toString() gives the readable form; the encoded form would turn blanks and Korean letters
    // into percent codes.
    return QUrl::fromLocalFile(QDir(program_dir).filePath(file)).toString();
}

void MapApp::show_about()
{
    desktop->open_url(page_url(program_dir, QStringLiteral("About.html")));
}

void MapApp::show_help()
{
    desktop->open_url(page_url(program_dir, QStringLiteral("help.html")));
}

// Starts the converter found beside the program, not one on the search path, and does not wait for
// it. The blue status therefore means only that it was started; the user opens the finished map
// from the menu.
void MapApp::run_tessel()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("tessel.exe");
#else
    const QString name = QStringLiteral("tessel");
#endif
    QString path = QDir(program_dir).filePath(name);
#ifdef Q_OS_WIN
    // Gives the path its backslashes, which the message below then shows too.
    path = QDir::toNativeSeparators(path);
#endif
    // A directory of that name does not count, only a file.
    if (!QFileInfo(path).isFile()) {
        dialogs->error(root, QStringLiteral("오류"), QStringLiteral("Tessel 프로그램을 찾을 수 없습니다.\n경로: %1").arg(path));
        return;
    }
    // Filled in by start_detached() and shown to the user if the start fails.
    QString error;
    if (!desktop->start_detached(path, {}, program_dir, &error)) {
        dialogs->error(root, QStringLiteral("오류"), QStringLiteral("Tessel 실행 중 오류 발생:\n%1").arg(error));
        return;
    }
    set_status(QStringLiteral("Tessel 변환기가 실행되었습니다. 완료 후 'map파일열기'로 불러오세요."), QStringLiteral("blue"));
}
