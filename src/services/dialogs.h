#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QWidget;

// One file-dialog filter: a label and its patterns, e.g. {"GPX 파일", "*.gpx"}.
struct FileFilter {
    QString label;
    QString patterns;
};

// Every message box, prompt, file dialog and pop-up menu of the program goes through here,
// so tests can answer them from a script and see what was shown.
class Dialogs {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Dialogs() = default;

    virtual std::optional<QString> ask_string(QWidget* owner, const QString& title, const QString& prompt,
                                              const QString& initial) = 0;
    virtual std::optional<int> ask_integer(QWidget* owner, const QString& title, const QString& prompt,
                                           int initial, int minimum, int maximum) = 0;
    virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual Answer ask_yes_no_cancel(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* owner, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* owner, const QString& title, const QString& text) = 0;
    // Both return an empty string when cancelled.
    virtual QString open_file(QWidget* owner, const QString& title, const std::vector<FileFilter>& filters) = 0;
    // default_extension (".gpx") is appended when the chosen name has no extension.
    virtual QString save_file(QWidget* owner, const QString& title, const QString& default_extension,
                              const std::vector<FileFilter>& filters, const QString& initial_file = {}) = 0;
    // An empty entry is a separator line. Returns the index of the chosen entry among the
    // entries that are not separators, or -1 when the menu was dismissed.
    virtual int popup_menu(QWidget* owner, QPoint global_pos, const QStringList& entries) = 0;
};

// The real dialogs, made with Qt's standard widgets.
class QtDialogs : public Dialogs {
public:
    std::optional<QString> ask_string(QWidget* owner, const QString& title, const QString& prompt,
                                      const QString& initial) override;
    std::optional<int> ask_integer(QWidget* owner, const QString& title, const QString& prompt, int initial,
                                   int minimum, int maximum) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
    Answer ask_yes_no_cancel(QWidget* owner, const QString& title, const QString& text) override;
    void information(QWidget* owner, const QString& title, const QString& text) override;
    void warning(QWidget* owner, const QString& title, const QString& text) override;
    void error(QWidget* owner, const QString& title, const QString& text) override;
    QString open_file(QWidget* owner, const QString& title, const std::vector<FileFilter>& filters) override;
    QString save_file(QWidget* owner, const QString& title, const QString& default_extension,
                      const std::vector<FileFilter>& filters, const QString& initial_file) override;
    int popup_menu(QWidget* owner, QPoint global_pos, const QStringList& entries) override;

    // The folder the next file dialog opens in: that of the last file chosen in this run.
    QString last_folder() const { return last_folder_; }

private:
    void remember_folder(const QString& chosen);
    QString last_folder_;
};

// Qt's filter string for a list of filters: "GPX 파일 (*.gpx);;모든 파일 (*)".
QString qt_filter_string(const std::vector<FileFilter>& filters);
