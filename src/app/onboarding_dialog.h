#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tvm {

class Prompts;

// The first-run wizard: three pages introducing the account, the procedure choice and the
// timing workflow. Shown modally over the main window, which owns it for that time.
class OnboardingDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int PAGE_COUNT = 3;

    explicit OnboardingDialog(QWidget *parent = nullptr);

    int current_index() const { return current_index_; }
    const QStringList &page_titles() const { return page_titles_; }
    void show_page(int index);
    void go_back();
    void go_next();

    QLabel *title_label() const { return title_label_; }
    QLabel *step_label() const { return step_label_; }
    QPushButton *back_btn() const { return back_btn_; }
    QPushButton *next_btn() const { return next_btn_; }
    QStackedWidget *stack() const { return stack_; }

private:
    QWidget *make_page(const QString &emoji, const QString &body);

    QLabel *title_label_ = nullptr;
    QLabel *step_label_ = nullptr;
    QPushButton *back_btn_ = nullptr;
    QPushButton *next_btn_ = nullptr;
    QStackedWidget *stack_ = nullptr;

    QStringList page_titles_;
    int current_index_ = 0;
};

inline constexpr const char *FIRST_RUN_FLAG = "first_run_complete.flag";

// True while the data directory holds no first-run flag.
bool is_first_run();
// Creates the (empty) flag; an existing flag is left alone, a failure is ignored.
void mark_first_run_complete();

// Shows the wizard over `parent` when this is the first run, unless the parent is closing or
// hidden; the flag is written however the wizard is closed. True when it was shown.
bool maybe_show_onboarding(QWidget *parent, bool parent_closing, Prompts &prompts);

} // namespace tvm
