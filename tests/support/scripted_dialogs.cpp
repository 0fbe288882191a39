/*
 * Answers dialogs from a queue prepared by the test instead of showing them. Each call first
 * records what would have been shown; calls that need a reply then take the next answer from the
 * front of the queue, while information, warning and error only record. A missing answer, one of
 * the wrong type or one the prompt could not have produced throws std::logic_error, so a script
 * that drifts from the program's behaviour is noticed at once.
 */
#include "support/scripted_dialogs.h"

#include <QFileInfo>

#include <algorithm>

// Runs queued functions up to the first real answer, letting a test act while the dialog is
// notionally open, then removes and returns that answer. Callers must add to shown first, because
// the error texts read its last entry.
template <typename T>
T ScriptedDialogs::take(const char* kind)
{
    while (!answers_.empty() && std::holds_alternative<std::function<void()>>(answers_.front())) {
        auto fn = std::get<std::function<void()>>(answers_.front());
        // Removed before it is called, so a function that itself triggers a dialog does not meet
        // itself at the front of the queue.
        answers_.pop_front();
        fn();
    }
    if (answers_.empty())
        throw std::logic_error(std::string("no scripted answer for a ") + kind + " dialog: " +
                               shown.back().title.toStdString() + " / " + shown.back().text.toStdString());
    if (!std::holds_alternative<T>(answers_.front()))
        throw std::logic_error(std::string("scripted answer of the wrong kind for a ") + kind + " dialog: " +
                               shown.back().title.toStdString());
    T value = std::get<T>(answers_.front());
    answers_.pop_front();
    return value;
}

const ScriptedDialogs::Shown& ScriptedDialogs::last() const
{
    if (shown.empty())
        throw std::logic_error("no dialog was shown");
    return shown.back();
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::messages() const
{
    std::vector<Shown> out;
    // Keeps just the kinds that need no answer, in the order they were shown.
    for (const Shown& s : shown)
        if (s.kind == QLatin1String("information") || s.kind == QLatin1String("warning") || s.kind == QLatin1String("error"))
            out.push_back(s);
    return out;
}

std::optional<QString> ScriptedDialogs::ask_string(QWidget* owner, const QString& title, const QString& prompt,
                                                   const QString& initial)
{
    shown.push_back({"string", title, prompt, owner, initial});
    return take<std::optional<QString>>("string");
}

std::optional<int> ScriptedDialogs::ask_integer(QWidget* owner, const QString& title, const QString& prompt,
                                                int initial, int minimum, int maximum)
{
    shown.push_back({"integer", title, prompt, owner, QString::number(initial), minimum, maximum});
    auto value = take<std::optional<int>>("integer");
    // An empty optional skips the range check; both limits are themselves allowed.
    if (value && (*value < minimum || *value > maximum))
        throw std::logic_error("scripted integer outside the prompt's range");
    return value;
}

bool ScriptedDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text)
{
    shown.push_back({"yes_no", title, text, owner});
    return take<bool>("yes_no");
}

Dialogs::Answer ScriptedDialogs::ask_yes_no_cancel(QWidget* owner, const QString& title, const QString& text)
{
    shown.push_back({"yes_no_cancel", title, text, owner});
    return take<Answer>("yes_no_cancel");
}

void ScriptedDialogs::information(QWidget* owner, const QString& title, const QString& text)
{
    shown.push_back({"information", title, text, owner});
}

void ScriptedDialogs::warning(QWidget* owner, const QString& title, const QString& text)
{
    shown.push_back({"warning", title, text, owner});
}

void ScriptedDialogs::error(QWidget* owner, const QString& title, const QString& text)
{
    shown.push_back({"error", title, text, owner});
}

QString ScriptedDialogs::open_file(QWidget* owner, const QString& title, const std::vector<FileFilter>& filters)
{
    Shown s{"open_file", title, {}, owner};
    s.filters = filters;
    shown.push_back(s);
    return take<FilePath>("open_file").path;
}

QString ScriptedDialogs::save_file(QWidget* owner, const QString& title, const QString& default_extension,
                                   const std::vector<FileFilter>& filters, const QString& initial_file)
{
    Shown s{"save_file", title, {}, owner, initial_file};
    s.default_extension = default_extension;
    s.filters = filters;
    shown.push_back(s);
    // The extension is appended as given, so it must bring its own dot: "track" with ".gpx"
    // becomes "track.gpx", while "track.kml" and an empty path stay unchanged.
    QString path = take<FilePath>("save_file").path;
    // Like the real dialog: the default extension is added to a name without one.
    if (!path.isEmpty() && !default_extension.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += default_extension;
    return path;
}

int ScriptedDialogs::popup_menu(QWidget* owner, QPoint, const QStringList& entries)
{
    shown.push_back({"popup_menu", {}, entries.join(QLatin1Char('|')), owner});
    const int index = take<MenuIndex>("popup_menu").index;
    // Separators (empty entries) cannot be chosen and are not counted.
    const auto choosable = std::count_if(entries.begin(), entries.end(), [](const QString& e) { return !e.isEmpty(); });
    // For the entries "Open", "", "Delete" there are two choices, so index 1 means "Delete" and
    // index 2 throws.
    if (index >= choosable)
        throw std::logic_error("scripted menu index beyond the menu's entries");
    return index;
}
