#pragma once

#include "base/prompts.h"

#include <QDialog>
#include <QVariant>

#include <deque>
#include <functional>

namespace tvm::test {

// A Prompts implementation for tests: every prompt is recorded, and answered from a queue of
// scripted answers (or by a default when the queue is empty). An answer may name the kind of
// prompt it is for ("message", "choose", "get_text", ...): a different kind of prompt taking
// it fails the test. Answers and dialog scripts still queued when the prompts are destroyed
// fail the test too: each was written for a question that never came.
class ScriptedPrompts final : public Prompts
{
public:
    struct Asked
    {
        QString kind;  // "message", "choose", "get_text", ..., "dialog"
        QString title; // window title (for dialogs: the dialog's windowTitle())
        QString text;  // message text or label
        QString details;
        Box::Icon icon = Box::NoIcon;
        QStringList buttons; // choose(): the button texts
        QList<int> disabled; // choose(): the buttons shown but not choosable
    };

    // One scripted answer: a QVariant holding what the prompt returns
    // (Box::StandardButton as int, int index, QString, QStringList, QColor), or an
    // invalid QVariant for "cancelled". For exec_dialog, push a DialogScript instead.
    using DialogScript = std::function<int(QDialog &)>;

    ~ScriptedPrompts() override;

    void push(QVariant answer, QString for_kind = {})
    {
        answers_.push_back({std::move(answer), std::move(for_kind)});
    }
    void push_dialog(DialogScript script) { dialog_scripts_.push_back(std::move(script)); }
    // Answers and dialog scripts not used yet.
    int unused() const { return int(answers_.size() + dialog_scripts_.size()); }

    const std::vector<Asked> &asked() const { return asked_; }
    void clear() { asked_.clear(); answers_.clear(); dialog_scripts_.clear(); }
    // Titles of all prompts so far, in order.
    QStringList titles() const;
    bool was_asked(const QString &title) const { return titles().contains(title); }

    Box::StandardButton message(QWidget *parent, Box::Icon icon, const QString &title,
                                        const QString &text, Box::StandardButtons buttons,
                                        Box::StandardButton default_button,
                                        const QString &details) override;
    int choose(QWidget *parent, Box::Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int default_index, const QList<int> &disabled,
               const QString &details) override;
    std::optional<QString> get_text(QWidget *parent, const QString &title, const QString &label,
                                    Box::Echo mode, const QString &text) override;
    std::optional<QString> get_multiline_text(QWidget *parent, const QString &title,
                                              const QString &label, const QString &text) override;
    std::optional<int> get_int(QWidget *parent, const QString &title, const QString &label, int value,
                               int min, int max, int step) override;
    std::optional<QString> get_item(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current, bool editable) override;
    std::optional<QColor> get_color(QWidget *parent, const QColor &initial, const QString &title) override;
    QString open_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QStringList open_files(QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) override;
    QString save_file(QWidget *parent, const QString &caption, const QString &dir,
                      const QString &filter) override;
    QString existing_directory(QWidget *parent, const QString &caption, const QString &dir) override;
    int exec_dialog(QDialog &dialog) override;

private:
    struct Answer
    {
        QVariant value;
        QString kind; // empty: any prompt
    };
    QVariant next(const QString &kind);

    std::vector<Asked> asked_;
    std::deque<Answer> answers_;
    std::deque<DialogScript> dialog_scripts_;
};

} // namespace tvm::test
