// Surgical modes, the drawing tab, the tab rule and where a case's drawing is kept.
#include "redazivu_dozev.h"

#include "ui/timing/case_results_panel.h"
#include "ui/timing/case_timing_controller.h"

#include "base/app_paths.h"
#include "core/casefiles/case_folder.h"
#include "layout_rules.h"
#include "ui/common/action_registry.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "window_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>

#include <tuple>

namespace tvm {

// Switches the window between the cataract and vitreoretinal modes, arranges the panels for the
// current tab and works out where a case's drawing is exported. A menu choice goes to
// _set_surgery_mode(), which stores the mode and adds or removes the drawing tab; tab changes go
// through _on_main_tab_changed(), which shows or hides the video side. Building the menu only
// ticks the current mode and does not apply it.
void RedazivuDozev::_build_surgery_mode_menu()
{
    QMenu *menu = menuBar()->addMenu(tr("Surgical Mode"));
    ui_.mode_action_group = new QActionGroup(this);
    ui_.mode_action_group->setExclusive(true);
    const std::tuple<QString, QString, QString> modes[] = {
        {QString::fromLatin1(surgery::CATARACT), window_action::CATARACT_MODE, tr("Cataract")},
        {QString::fromLatin1(surgery::VITREORETINAL), window_action::VITREORETINAL_MODE,
         tr("Vitreoretinal")},
    };
    for (const auto &[mode, id, label] : modes) {
        QAction *action = actions_->add(id, label);
        menu->addAction(action);
        action->setCheckable(true);
        action->setChecked(mode == surgery_mode);
        ui_.mode_action_group->addAction(action);
        ui_.mode_actions.insert(mode, action);
        // triggered() is used because setChecked() does not emit it, so the tick set in
        // _set_surgery_mode() cannot call that method again. `mode = mode` makes a copy, as a
        // structured binding cannot be captured by plain name before C++20.
        connect(action, &QAction::triggered, this,
                [this, mode = mode] { _set_surgery_mode(mode); });
    }
}

void RedazivuDozev::_set_surgery_mode(const QString &mode)
{
    surgery_mode = surgery::normalize_mode(mode);
    settings_->set_text(AppSettings::SURGERY_MODE, surgery_mode);
    if (QAction *action = ui_.mode_actions.value(surgery_mode))
        action->setChecked(true);

    const bool vitreoretinal = surgery_mode == QLatin1String(surgery::VITREORETINAL);
    ui_.vr_skills->setVisible(vitreoretinal);
    // Gives -1 when the drawing is not in the tabs, so choosing the same mode twice neither adds a
    // second tab nor removes a wrong one.
    int index = ui_.tabs->indexOf(ui_.retinal_drawing);
    if (vitreoretinal) {
        if (index < 0)
            index = ui_.tabs->addTab(ui_.retinal_drawing, tr("Retinal Drawing"));
        ui_.retinal_drawing->set_eye(ui_.lat_input->currentText().trimmed());
    } else if (index >= 0) {
        // Moves to the setup tab first; otherwise QTabWidget would choose the next page itself.
        if (ui_.tabs->currentIndex() == index)
            ui_.tabs->setCurrentIndex(layout::SETUP_TAB);
        // removeTab() does not delete the page, so the drawing survives and can be added again
        // later.
        ui_.tabs->removeTab(index);
        ui_.retinal_drawing->hide();
        index = -1;
    }
    // Holds -1 while the tab is absent: leaving vitreoretinal mode with the drawing at index 3
    // stores -1, not 3.
    retinal_tab_index = index;
    _fit_tab_panel();
}

void RedazivuDozev::_on_main_tab_changed(int index)
{
    // Without the index check, -1 would give a null page, which equals a drawing widget not yet
    // created.
    const bool drawing = index >= 0 && ui_.tabs->widget(index) == ui_.retinal_drawing;
    const layout::PanelSplit split = layout::split_for_tab(index, drawing);
    ui_.left_panel->setVisible(split.video_visible);
    // While the video side is hidden, the stretch factors keep their last values.
    if (split.video_visible) {
        ui_.workspace_layout->setStretch(0, split.video_stretch);
        ui_.workspace_layout->setStretch(1, split.tabs_stretch);
    }
    QTimer::singleShot(0, this, &RedazivuDozev::_refresh_reference_frame);
    QTimer::singleShot(0, this, &RedazivuDozev::_fit_tab_panel); // once the tab is laid out
    // A new step list or video forgets the marks without a word: show what holds now.
    if (index == layout::RESULTS_TAB && ui_.case_results && timing_)
        ui_.case_results->set_atypical_lines(timing_->atypical_lines());
}

surgery::CaseKey RedazivuDozev::_current_case_key() const
{
    // The text fields are trimmed, so stray spaces do not make a different key.
    return {ui_.date_input->date().toString(QStringLiteral("yyyy-MM-dd")),
            ui_.mod_input->currentText().trimmed(), ui_.name_input->text().trimmed(),
            ui_.lat_input->currentText().trimmed()};
}

QString RedazivuDozev::_retinal_export_path() const
{
    return surgery::drawing_export_path(
        _current_case_key(), retinal_case_context_,
        app_paths::data_path(QStringLiteral("Surgery_Analyses")),
        [this](const QString &name) { return stored_case_name(case_storage_, name); });
}

void RedazivuDozev::_set_retinal_case_context(const QString &case_file)
{
    // Uses the fields as they stand now, so they must already describe the case that `case_file`
    // belongs to.
    retinal_case_context_ = surgery::context_for_case_file(case_file, _current_case_key());
}

} // namespace tvm
