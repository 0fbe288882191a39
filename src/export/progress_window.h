#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The MBTiles export's progress window: a fixed 400 x 150 window over the main window that
// takes all input while it exists. Its close button does nothing; its "취소" button asks
// (cancel_requested) for the export to be abandoned.
class ExportProgressWindow : public QWidget {
    Q_OBJECT
public:
    ExportProgressWindow(QWidget* owner, long long total);

    QLabel* progress_label() const { return progress_label_; }
    QProgressBar* progress_bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_; }
    // Shows "{count} / {total} 타일 처리 완료 ({percentage}%)" and moves the bar.
    void show_progress(long long count, long long total);
    // How many times the close button was pressed and ignored.
    int ignored_close_requests() const { return ignored_closes_; }

    // Places the window centred on the owner and shows it, modal.
    void open_centred();

    static QString progress_text(long long count, long long total);
    // The bar counts in int: a total beyond its range is shown on a scaled bar.
    static int bar_value(long long count, long long total);

signals:
    void cancel_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* progress_label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    long long total_ = 0;
    int ignored_closes_ = 0;
};
