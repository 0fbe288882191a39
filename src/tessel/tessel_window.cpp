/*
 * Shows the conversion window and runs convert() on a worker thread so that the window stays
 * responsive. start_conversion copies the widgets' values into Options and starts the thread; the
 * thread reports back through calls queued to the window's own thread, and on_finished ends the
 * run. worker_ is non-null from the start of a run until on_finished or closeEvent clears it, and
 * serves as the busy flag. cancel_ is the state that both threads use directly.
 */
#include "tessel/tessel_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "export/dxf_transform.h"
#include "tessel/converter.h"

namespace tessel {

namespace {

QString stage_text(Stage s)
{
    switch (s) {
    case Stage::read:
        return QStringLiteral("1/3 읽기");
    case Stage::transform:
        return QStringLiteral("2/3 좌표 변환");
    case Stage::write:
        return QStringLiteral("3/3 지도 파일 쓰기");
    }
    return {};
}

}  // namespace

TesselWindow::TesselWindow(const QString& program_dir, QWidget* parent) : QWidget(parent), program_dir_(program_dir)
{
    setWindowTitle(QStringLiteral("Tessel - DXF 도면을 지도 파일(.map)로 변환"));
    resize(640, 560);
    notify = [this](const QString& title, const QString& text, bool error) {
        if (error)
            QMessageBox::critical(this, title, text);
        else
            QMessageBox::information(this, title, text);
    };

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("DXF 파일:"), this), row, 0, Qt::AlignTop);
    input_list = new QListWidget(this);
    input_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    input_list->setMinimumHeight(90);
    grid->addWidget(input_list, row, 1);
    auto* list_buttons = new QVBoxLayout;
    add_button = new QPushButton(QStringLiteral("추가..."), this);
    remove_button = new QPushButton(QStringLiteral("빼기"), this);
    list_buttons->addWidget(add_button);
    list_buttons->addWidget(remove_button);
    list_buttons->addStretch(1);
    grid->addLayout(list_buttons, row++, 2);

    grid->addWidget(new QLabel(QStringLiteral("좌표계(EPSG):"), this), row, 0);
    crs_combo = new QComboBox(this);
    crs_combo->setEditable(true);
    // Typed codes are not added to the list, but currentText() still returns them.
    crs_combo->setInsertPolicy(QComboBox::NoInsert);
    crs_combo->addItems(dxf_coordinate_systems());
    crs_combo->setCurrentIndex(0);
    grid->addWidget(crs_combo, row++, 1);

    grid->addWidget(new QLabel(QStringLiteral("저장할 지도 파일:"), this), row, 0);
    output_edit = new QLineEdit(this);
    grid->addWidget(output_edit, row, 1);
    browse_button = new QPushButton(QStringLiteral("찾아보기..."), this);
    grid->addWidget(browse_button, row++, 2);

    labels_check = new QCheckBox(QStringLiteral("도면의 문자(TEXT, MTEXT)를 지도 라벨로 넣기"), this);
    labels_check->setChecked(true);
    grid->addWidget(labels_check, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* actions = new QHBoxLayout;
    convert_button = new QPushButton(QStringLiteral("변환"), this);
    convert_button->setDefault(true);
    cancel_button = new QPushButton(QStringLiteral("취소"), this);
    cancel_button->setEnabled(false);
    actions->addStretch(1);
    actions->addWidget(convert_button);
    actions->addWidget(cancel_button);

    auto* progress_row = new QHBoxLayout;
    stage_label = new QLabel(QStringLiteral("대기 중"), this);
    stage_label->setMinimumWidth(140);
    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_row->addWidget(stage_label);
    progress_row->addWidget(progress_bar, 1);

    log_view = new QPlainTextEdit(this);
    log_view->setReadOnly(true);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(actions);
    column->addLayout(progress_row);
    column->addWidget(new QLabel(QStringLiteral("기록:"), this));
    column->addWidget(log_view, 1);

    connect(add_button, &QPushButton::clicked, this, &TesselWindow::choose_inputs);
    connect(remove_button, &QPushButton::clicked, this, [this] { qDeleteAll(input_list->selectedItems()); });
    connect(browse_button, &QPushButton::clicked, this, &TesselWindow::choose_output);
    connect(convert_button, &QPushButton::clicked, this, &TesselWindow::start_conversion);
    connect(cancel_button, &QPushButton::clicked, this, &TesselWindow::cancel);
}

TesselWindow::~TesselWindow()
{
    if (worker_) {
        // The worker calls back through this, so the object must not go away under it. wait()
        // blocks until convert() has returned.
        cancel_ = true;
        worker_->wait();
    }
}

void TesselWindow::add_inputs(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (input_list->findItems(path, Qt::MatchExactly).isEmpty())
            input_list->addItem(path);
    }
    // The output follows the first drawing until the user picks one of their own.
    if (input_list->count() > 0 && (output_edit->text().isEmpty() || output_edit->text() == auto_output_)) {
        // Remembering the offered path is how a user's own path is told apart: once the field
        // differs from auto_output_, later additions leave it alone, and clearing the field brings
        // the offer back. Both hold native separators, or the comparison would fail on Windows.
        auto_output_ = QDir::toNativeSeparators(default_output(input_list->item(0)->text()));
        output_edit->setText(auto_output_);
    }
}

void TesselWindow::choose_inputs()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("DXF 도면 선택"), QString(),
                                                            QStringLiteral("DXF 도면 파일 (*.dxf);;모든 파일 (*.*)"));
    if (!paths.isEmpty())
        add_inputs(paths);
}

void TesselWindow::choose_output()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("지도 파일 저장 위치"), output_edit->text(),
                                                QStringLiteral("MAP 파일 (*.map)"));
    if (path.isEmpty())
        return;
    // A bare name such as site becomes site.map; a name that has a suffix is kept.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".map");
    output_edit->setText(QDir::toNativeSeparators(path));
}

// Returns true once the worker is started, not when the map is done; conversion_finished tells the
// outcome. Returns false without that signal when a run is under way or an input is missing.
bool TesselWindow::start_conversion()
{
    if (worker_)
        return false;
    Options options;
    for (int i = 0; i < input_list->count(); ++i)
        options.inputs << input_list->item(i)->text();
    options.crs = crs_combo->currentText();
    options.output = output_edit->text().trimmed();
    options.labels = labels_check->isChecked();
    options.program_dir = program_dir_;
    QString problem;
    if (options.inputs.isEmpty())
        problem = QStringLiteral("변환할 DXF 파일을 추가하세요.");
    else if (crs_code(options.crs).isEmpty())
        problem = QStringLiteral("좌표계(EPSG 코드)를 입력하세요.");
    else if (options.output.isEmpty())
        problem = QStringLiteral("저장할 지도 파일(.map) 경로를 입력하세요.");
    if (!problem.isEmpty()) {
        notify(QStringLiteral("안내"), problem, false);
        return false;
    }

    // Reset before the thread starts, or the flag left from a cancelled run would stop the new
    // one.
    cancel_ = false;
    log_view->clear();
    set_busy(true);
    Progress progress;
    // These callbacks run on the worker thread, while widgets may only be touched on the window's
    // thread, so each posts its work there and returns without waiting. Values are captured by
    // copy because the callback has returned by the time they are used.
    progress.stage = [this](Stage s) { QMetaObject::invokeMethod(this, [this, s] { on_stage(s); }, Qt::QueuedConnection); };
    progress.fraction = [this](double f) {
        // Rounds to whole percent: 0.426 gives 43.
        const int value = int(f * 100.0 + 0.5);
        QMetaObject::invokeMethod(this, [this, value] { progress_bar->setValue(value); }, Qt::QueuedConnection);
    };
    progress.log = [this](const QString& line) {
        QMetaObject::invokeMethod(this, [this, line] { append_log(line); }, Qt::QueuedConnection);
    };
    // Read on the worker thread while the window's thread may set it, hence the atomic load.
    progress.cancelled = [this] { return cancel_.load(); };

    // options and progress are copied into the thread, as the locals end when this method returns.
    worker_ = QThread::create([this, options, progress] {
        bool ok = false, cancelled = false;
        QString message;
        // An exception that left the thread function would end the program, so failures are turned
        // into values. Cancelled is itself a std::exception and must be caught first.
        try {
            const Result r = convert(options, progress);
            ok = true;
            message = QDir::toNativeSeparators(r.output);
            progress.log(QStringLiteral("시간: 읽기 %1초, 좌표 변환 %2초, 지도 파일 쓰기 %3초")
                             .arg(r.read_seconds, 0, 'f', 1)
                             .arg(r.transform_seconds, 0, 'f', 1)
                             .arg(r.write_seconds, 0, 'f', 1));
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
        // Queued last, so it runs after the stage and log calls posted before it. worker_ is
        // already set by then, because the window's thread gets to its queue only after this
        // method returns.
        QMetaObject::invokeMethod(
            this, [this, ok, cancelled, message] { on_finished(ok, cancelled, message); }, Qt::QueuedConnection);
    });
    worker_->start();
    return true;
}

// Only asks: the controls stay disabled until the worker has stopped and on_finished runs.
void TesselWindow::cancel()
{
    if (worker_) {
        cancel_ = true;
        stage_label->setText(QStringLiteral("취소하는 중..."));
    }
}

void TesselWindow::set_busy(bool busy)
{
    for (QWidget* w : std::initializer_list<QWidget*>{input_list, add_button, remove_button, crs_combo, output_edit,
                                                      browse_button, labels_check, convert_button})
        w->setEnabled(!busy);
    cancel_button->setEnabled(busy);
    // Cleared only at the start, so a failed or cancelled run leaves the bar where it stopped.
    if (busy)
        progress_bar->setValue(0);
}

void TesselWindow::on_stage(Stage stage)
{
    stage_label->setText(stage_text(stage));
    progress_bar->setValue(0);
    // stage_text puts a counter before the name, so what follows the first blank is logged: "2/3
    // 좌표 변환" becomes "[좌표 변환]".
    append_log(QStringLiteral("[%1]").arg(stage_text(stage).section(QLatin1Char(' '), 1)));
}

void TesselWindow::append_log(const QString& line)
{
    log_view->appendPlainText(line);
}

void TesselWindow::on_finished(bool ok, bool cancelled, const QString& message)
{
    // The worker queues this call as its last act, so wait() is short, but it is needed:
    // destroying a QThread that still runs aborts the program. worker_ is already null when
    // closeEvent has cleaned up first. It is cleared before notify, whose message box runs an
    // event loop while it is open.
    if (worker_) {
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    set_busy(false);
    if (ok) {
        stage_label->setText(QStringLiteral("완료"));
        progress_bar->setValue(100);
        append_log(QStringLiteral("지도 파일을 만들었습니다: %1").arg(message));
        notify(QStringLiteral("성공"),
               QStringLiteral("지도 파일을 만들었습니다.\n경로: %1\n\n메인 프로그램의 '지도' 메뉴에서 'map파일열기'로 불러오세요.")
                   .arg(message),
               false);
    } else if (cancelled) {
        stage_label->setText(QStringLiteral("취소됨"));
        append_log(QStringLiteral("변환을 취소했습니다."));
    } else {
        stage_label->setText(QStringLiteral("실패"));
        append_log(QStringLiteral("오류: %1").arg(message));
        notify(QStringLiteral("오류"), message, true);
    }
    // Comes after notify has returned; for a cancelled run ok is false and message is empty.
    emit conversion_finished(ok, message);
}

void TesselWindow::closeEvent(QCloseEvent* event)
{
    // Closing while converting stops the writer; nothing is left half written.
    if (worker_) {
        // The window handles no events here until the worker has returned. The worker's queued
        // on_finished can still arrive later, and then finds worker_ null.
        cancel_ = true;
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    event->accept();
}

}  // namespace tessel
