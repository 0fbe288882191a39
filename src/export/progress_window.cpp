/*
 * Shows the progress of an export in a small modal window. The constructor fixes the bar's range
 * from the planned total, show_progress() then updates label and bar together, and the cancel
 * button just emits a signal: stopping the export and taking the window away is left to the owner.
 */
#include "export/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

ExportProgressWindow::ExportProgressWindow(QWidget* owner, long long total) : QWidget(owner, Qt::Window), total_(total)
{
    setWindowTitle(QStringLiteral("MBTiles 지도 저장 중"));
    setFixedSize(400, 150);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("지도 데이터(mbtiles)저장중 입니다..."), this);
    QFont title_font(QStringLiteral("맑은 고딕"), 11);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);

    progress_label_ = new QLabel(progress_text(0, total), this);
    progress_label_->setFont(QFont(QStringLiteral("맑은 고딕"), 10));
    progress_label_->setAlignment(Qt::AlignCenter);

    bar_ = new QProgressBar(this);
    bar_->setOrientation(Qt::Horizontal);
    bar_->setFixedWidth(300);
    bar_->setTextVisible(false);
    // Uses the same mapping as later values, so the maximum is the total itself or, for a larger
    // total, INT_MAX.
    bar_->setRange(0, bar_value(total, total));
    bar_->setValue(0);

    cancel_ = new QPushButton(QStringLiteral("취소"), this);
    cancel_->setFont(QFont(QStringLiteral("맑은 고딕"), 9));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ExportProgressWindow::cancel_requested);

    layout->addSpacing(15);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(10 + 5);
    layout->addWidget(progress_label_, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 10);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addSpacing(10);
    layout->addLayout(buttons);
    layout->addSpacing(8);
}

QString ExportProgressWindow::progress_text(long long count, long long total)
{
    // A total of 0 shows 0% and avoids the division. The percentage is truncated, not rounded: 999
    // of 1000 reads 99%.
    const double ratio = total > 0 ? double(count) / double(total) : 0.0;
    const long long percentage = (long long)std::trunc(ratio * 100.0);
    return QStringLiteral("%1 / %2 타일 처리 완료 (%3%)").arg(count).arg(total).arg(percentage);
}

int ExportProgressWindow::bar_value(long long count, long long total)
{
    if (total <= INT_MAX)
        return int(count);
    // For a total of 4294967294, a count of 2147483647 is half and gives 1073741823.
    return int(double(count) / double(total) * INT_MAX);
}

void ExportProgressWindow::show_progress(long long count, long long total)
{
    progress_label_->setText(progress_text(count, total));
    // Scaled by the total given at construction, because the bar's range was set from it; the
    // total passed in affects the label alone.
    bar_->setValue(bar_value(count, total_));
}

void ExportProgressWindow::open_centred()
{
    QWidget* owner = parentWidget();
    if (owner) {
        // Let pending layout settle so the owner's geometry is final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (owner->layout())
            owner->layout()->activate();
        // 200 and 75 are half of the fixed 400 x 150 size and must change with it. An owner at x =
        // 100 that is 1000 wide puts the window at x = 400.
        move(owner->x() + owner->width() / 2 - 200, owner->y() + owner->height() / 2 - 75);
    }
    show();
    raise();
    activateWindow();
}

void ExportProgressWindow::closeEvent(QCloseEvent* event)
{
    // Ignoring the event also makes a close() call from code leave the window open, so it has to
    // be hidden or deleted instead.
    ++ignored_closes_;
    event->ignore();
}
