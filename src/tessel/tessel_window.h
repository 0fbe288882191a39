#pragma once

#include <QWidget>

#include <atomic>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace tessel {

struct Options;
enum class Stage;

// Tessel's window: the drawings, the coordinate system, the output file, whether texts become
// labels; "변환" runs the conversion on a worker thread with progress, cancel and a log.
class TesselWindow : public QWidget {
    Q_OBJECT
public:
    explicit TesselWindow(const QString& program_dir, QWidget* parent = nullptr);
    ~TesselWindow() override;

    void add_inputs(const QStringList& paths);
    // Starts a conversion of what the window holds; false (with an error shown) when the
    // window's values are not complete.
    bool start_conversion();
    bool running() const { return worker_ != nullptr; }
    void cancel();

    // How the window tells the user; a message box by default, replaced in tests.
    std::function<void(const QString& title, const QString& text, bool error)> notify;

    QListWidget* input_list = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QComboBox* crs_combo = nullptr;
    QLineEdit* output_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QCheckBox* labels_check = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QLabel* stage_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPlainTextEdit* log_view = nullptr;

signals:
    void conversion_finished(bool ok, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void choose_inputs();
    void choose_output();
    void set_busy(bool busy);
    void on_stage(Stage stage);
    void on_finished(bool ok, bool cancelled, const QString& message);
    void append_log(const QString& line);

    QString program_dir_;
    QString auto_output_;  // the output path the window filled in itself
    QThread* worker_ = nullptr;
    std::atomic<bool> cancel_{false};
};

}  // namespace tessel
