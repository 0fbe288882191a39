/*
 * Asks the program's questions with Qt's modal dialogs and turns the outcome into plain values,
 * where an empty optional, an empty path, `false`, `Cancel` or -1 stands for a dismissed dialog.
 * Each dialog method first creates a DialogCursor, whose scope has to span the whole modal call.
 * The two file dialogs share `last_folder_`: they open in it and update it through
 * `remember_folder()`, so a choice in one steers the next of either kind.
 */
#include "services/dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

namespace {

// A dialog asked during a busy step shows the usual pointer while it waits for the user.
class DialogCursor {
public:
    // An override cursor covers all widgets, so the arrow is pushed just when another override is
    // in force; otherwise widgets keep their own shapes, such as the text beam in a prompt.
    DialogCursor() : pushed_(QApplication::overrideCursor() != nullptr)
    {
        if (pushed_)
            QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    }
    // Pops exactly when the constructor pushed: one pop too many would take away the caller's wait
    // cursor, one too few would leave the arrow over it.
    ~DialogCursor()
    {
        if (pushed_)
            QApplication::restoreOverrideCursor();
    }

private:
    bool pushed_;
};

}  // namespace

QString qt_filter_string(const std::vector<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& f : filters) {
        // "*.*" means every file; Qt spells that "*" so names without a dot match too.
        QString patterns = f.patterns;
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        // Both places are filled in one call, so a label that itself contains "%2" is not
        // substituted again.
        parts << QStringLiteral("%1 (%2)").arg(f.label, patterns);
    }
    return parts.join(QStringLiteral(";;"));
}

std::optional<QString> QtDialogs::ask_string(QWidget* owner, const QString& title, const QString& prompt,
                                             const QString& initial)
{
    const DialogCursor cursor;
    bool ok = false;
    const QString text = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, initial, &ok);
    // `ok` tells a cancelled prompt from an accepted empty text, which is returned as an empty
    // string.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<int> QtDialogs::ask_integer(QWidget* owner, const QString& title, const QString& prompt, int initial,
                                          int minimum, int maximum)
{
    const DialogCursor cursor;
    bool ok = false;
    const int value = QInputDialog::getInt(owner, title, prompt, initial, minimum, maximum, 1, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool QtDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text)
{
    const DialogCursor cursor;
    // No is the default button, so pressing Enter at once does not agree.
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

Dialogs::Answer QtDialogs::ask_yes_no_cancel(QWidget* owner, const QString& title, const QString& text)
{
    const DialogCursor cursor;
    const auto r = QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                         QMessageBox::Cancel);
    if (r == QMessageBox::Yes)
        return Answer::Yes;
    if (r == QMessageBox::No)
        return Answer::No;
    return Answer::Cancel;
}

void QtDialogs::information(QWidget* owner, const QString& title, const QString& text)
{
    const DialogCursor cursor;
    QMessageBox::information(owner, title, text);
}

void QtDialogs::warning(QWidget* owner, const QString& title, const QString& text)
{
    const DialogCursor cursor;
    QMessageBox::warning(owner, title, text);
}

void QtDialogs::error(QWidget* owner, const QString& title, const QString& text)
{
    const DialogCursor cursor;
    QMessageBox::critical(owner, title, text);
}

void QtDialogs::remember_folder(const QString& chosen)
{
    // A cancelled dialog gives an empty path and must not disturb the folder; "/data/trips/a.gpx"
    // stores "/data/trips".
    if (!chosen.isEmpty())
        last_folder_ = QFileInfo(chosen).absolutePath();
}

QString QtDialogs::open_file(QWidget* owner, const QString& title, const std::vector<FileFilter>& filters)
{
    const DialogCursor cursor;
    const QString path = QFileDialog::getOpenFileName(owner, title, last_folder_, qt_filter_string(filters));
    remember_folder(path);
    return path;
}

QString QtDialogs::save_file(QWidget* owner, const QString& title, const QString& default_extension,
                             const std::vector<FileFilter>& filters, const QString& initial_file)
{
    const DialogCursor cursor;
    QFileDialog dialog(owner, title, last_folder_, qt_filter_string(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (default_extension.size() > 1)
        dialog.setDefaultSuffix(default_extension.mid(default_extension.startsWith(QLatin1Char('.')) ? 1 : 0));
    if (!initial_file.isEmpty())
        dialog.selectFile(initial_file);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Qt gets the suffix without its dot (".gpx" as "gpx"). A name that still has none gets the
    // extension here, dot included: "trip" becomes "trip.gpx", while "trip.v2" stays, since "v2"
    // counts as a suffix.
    QString path = dialog.selectedFiles().constFirst();
    if (!default_extension.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += default_extension;
    remember_folder(path);
    return path;
}

int QtDialogs::popup_menu(QWidget* owner, QPoint global_pos, const QStringList& entries)
{
    const DialogCursor cursor;
    QMenu menu(owner);
    menu.setTearOffEnabled(false);
    // Separators take no number: for "Open", "", "Close" the stored values are 0 and 1, so the
    // result is not a position in `entries`.
    int index = 0;
    for (const QString& entry : entries) {
        if (entry.isEmpty())
            menu.addSeparator();
        else
            menu.addAction(entry)->setData(index++);
    }
    QAction* chosen = menu.exec(global_pos);
    return chosen ? chosen->data().toInt() : -1;
}
