#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "services/dialogs.h"

// Answers every dialog from a queue the test fills, and records what was shown.
// An unexpected dialog (nothing queued) fails loudly instead of blocking.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "string", "integer", "yes_no", "yes_no_cancel", "information", "warning",
                       // "error", "open_file", "save_file", "popup_menu"
        QString title;
        QString text;  // prompt or message; popup: entries joined by '|'
        QWidget* owner = nullptr;
        // Extra details of prompts and file dialogs.
        QString initial;
        int minimum = 0;
        int maximum = 0;
        QString default_extension;
        std::vector<FileFilter> filters;
    };

    // Queue answers. A string answer of std::nullopt means "cancel".
    void answer_string(std::optional<QString> a) { answers_.push_back(a); }
    void answer_integer(std::optional<int> a) { answers_.push_back(a); }
    void answer_yes_no(bool a) { answers_.push_back(a); }
    void answer_yes_no_cancel(Answer a) { answers_.push_back(a); }
    void answer_file(const QString& path) { answers_.push_back(FilePath{path}); }  // empty: cancel
    void answer_menu(int index) { answers_.push_back(MenuIndex{index}); }
    // Runs code while the dialog is "open" (e.g. to check state), then answers as queued after.
    void answer_with(std::function<void()> fn) { answers_.push_back(std::move(fn)); }

    std::vector<Shown> shown;
    size_t pending() const { return answers_.size(); }
    const Shown& last() const;
    // Message boxes only (information, warning, error).
    std::vector<Shown> messages() const;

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

private:
    struct FilePath {
        QString path;
    };
    struct MenuIndex {
        int index;
    };
    using Item = std::variant<std::optional<QString>, std::optional<int>, bool, Answer, FilePath, MenuIndex,
                              std::function<void()>>;
    template <typename T>
    T take(const char* kind);
    std::deque<Item> answers_;
};
