#pragma once

#include "core/drawing/skill_counts.h"

#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tvm {

class AppSettings;

class Prompts;

// The counter of vitreoretinal skills at the bottom of the "Timer" tab, visible in
// vitreoretinal mode. Owned by the main window; its counts survive mode switches. The list
// of skills is a catalog shared by all cases, kept in the settings store; the counts of the
// current case are the skills document stored in the case file.
// The list is a table of real widgets, one row per skill (name, "Performed" check box, count,
// "−" and "+" buttons), so that every control is reached with Tab and named to screen
// readers; a row is selected by clicking it or by moving the focus into it.
class VitreoretinalSkillsWidget final : public QWidget
{
    Q_OBJECT

public:
    // Reads the catalog from `settings` (AppSettings::SKILL_CATALOG) and writes it back
    // there when a skill is added or removed; `prompts` asks the questions. Both must outlive
    // the widget. Starts with every catalog skill at 0.
    VitreoretinalSkillsWidget(Prompts &prompts, AppSettings &settings, QWidget *parent = nullptr);

    // {"version": 1, "counts": {...}}, stored in the case file under "vitreoretinal_skills".
    skills::Json document() const { return counts_.to_document(); }
    // Every catalog skill at 0, then the document's counts (null: none). No `changed`.
    void load_document(const skills::Json &document);
    // Every catalog skill at 0, skills named only by the previous case dropped (new video,
    // case reset). No question, no `changed`.
    void reset_counts();

    const QStringList &catalog() const { return catalog_; }
    const skills::SkillCounts &counts() const { return counts_; }

    QLineEdit *skill_input() const { return skill_input_; }
    QPushButton *add_btn() const { return add_btn_; }
    QPushButton *remove_btn() const { return remove_btn_; }
    QPushButton *reset_btn() const { return reset_btn_; }
    QLabel *total_label() const { return total_label_; }
    // The list of skills (scrolls when it is longer than its space).
    QScrollArea *list_area() const { return list_area_; }
    // The column headings: "Skill", "Performed", "Count", "Adjust".
    QStringList column_titles() const;

    // The listed skills, in order, and the controls of one skill's row (null when not listed).
    QStringList listed_skills() const;
    QCheckBox *performed_box(const QString &name) const;
    QLabel *count_label(const QString &name) const;
    QPushButton *decrease_button(const QString &name) const;
    QPushButton *increase_button(const QString &name) const;
    // The selected row's skill ("" when none); selecting a skill that is not listed clears it.
    QString selected_skill() const { return selected_; }
    void select_skill(const QString &name);

    // The buttons' actions.
    void add_skill();
    void remove_selected();
    void reset_with_question();

signals:
    // After every change of the counts or of the skill list made in the widget.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        QString name;
        QFrame *frame = nullptr;
        QLabel *name_label = nullptr;
        QCheckBox *performed = nullptr;
        QLabel *count = nullptr;
        QPushButton *minus = nullptr;
        QPushButton *plus = nullptr;
    };

    const Row *row(const QString &name) const;
    void show_selection();
    void store_catalog();
    void rebuild_table();
    void add_row(const QString &name, int count);
    void show_count(const QString &name);
    void show_total();
    void on_performed(const QString &name, bool checked);
    void on_step(const QString &name, int step);

    Prompts &prompts_;
    AppSettings &settings_;
    QStringList catalog_;
    skills::SkillCounts counts_;
    QLineEdit *skill_input_ = nullptr;
    QPushButton *add_btn_ = nullptr;
    QPushButton *remove_btn_ = nullptr;
    QPushButton *reset_btn_ = nullptr;
    QScrollArea *list_area_ = nullptr;
    QWidget *rows_host_ = nullptr;
    QVBoxLayout *rows_layout_ = nullptr;
    std::vector<Row> rows_;
    QString selected_;
    QLabel *total_label_ = nullptr;
};

} // namespace tvm
