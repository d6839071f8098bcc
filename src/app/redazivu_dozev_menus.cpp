// The menu bar (after the "Surgical Mode" menu), the about box and the colour themes.
#include "redazivu_dozev.h"

#include "ui/drawing/retinal_drawing_widget.h"

#include "app_version.h"
#include "base/app_paths.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/security/user.h"
#include "ui/backup/backup_flow.h"
#include "ui/coach/coach_actions.h"
#include "ui/common/action_registry.h"
#include "ui/common/theme.h"
#include "ui/security/security_actions.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/update/update_actions.h"
#include "window_actions.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

namespace tvm {

// Fills the menu bar from the action registry and carries out the backup, restore, about and theme
// commands. The window's own actions are registered first; the menus then fetch actions by id,
// including the update, security and coach ones registered elsewhere, so those registrations have
// to come before this call. A theme change runs from the checkable action through toggle_theme(),
// which stores the choice, to apply_theme(), which restyles the widgets from the shared
// `is_dark_mode`.
void RedazivuDozev::_setup_menus()
{
    namespace id = window_action;
    ActionRegistry &actions = *actions_;
    // Registers the menu operation `action_id`, run by `run` on this window.
    const auto add = [this, &actions](const QString &action_id, const QString &text, auto run,
                                      const QKeySequence &shortcut = {}) {
        QAction *action = actions.add(action_id, text, shortcut);
        // The handlers passed in take no arguments, so Qt drops the checked flag that triggered()
        // carries.
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    add(id::BACK_UP_DATA, tr("Back Up Data..."), &RedazivuDozev::back_up_data);
    add(id::RESTORE_DATA, tr("Restore..."), &RedazivuDozev::restore_data);
    ui_.theme_action = actions.add(id::NIGHT_MODE, tr("Night Mode"));
    ui_.theme_action->setCheckable(true);
    // Set before the connection below, so that showing the current theme does not run
    // toggle_theme() and write the setting while the menus are being built.
    ui_.theme_action->setChecked(is_dark_mode);
    // toggled() also fires when code changes the check mark, unlike triggered(), so the theme
    // follows the action however it is changed. That is why this action does not go through `add`.
    connect(ui_.theme_action, &QAction::toggled, this, &RedazivuDozev::toggle_theme);
    add(id::KEYBOARD_SHORTCUTS, tr("Keyboard Shortcuts..."),
        &RedazivuDozev::show_keyboard_shortcuts);
    add(id::ABOUT, tr("About Tavimora"), &RedazivuDozev::show_about);
    actions.add(id::ANALYZE_VIDEO, tr("Analyze Video..."));
    actions.add(id::INSTRUMENT_OVERLAY, tr("Toggle Instrument Overlay"))->setCheckable(true);

    QMenuBar *bar = menuBar();
    // First in the bar, ahead of the "Surgical Mode" menu built before it.
    auto *file = new QMenu(tr("&File"), bar);
    // On an empty bar value(0) is null, and insertMenu() then appends the menu.
    bar->insertMenu(bar->actions().value(0), file);
    file->addAction(actions.action(id::BACK_UP_DATA));
    file->addAction(actions.action(id::RESTORE_DATA));

    bar->addMenu(tr("&View"))->addAction(ui_.theme_action);

    QMenu *help = bar->addMenu(tr("&Help"));
    help->addActions({actions.action(update_action::CHECK_FOR_UPDATES),
                      actions.action(id::KEYBOARD_SHORTCUTS), actions.action(id::ABOUT)});

    QMenu *security = bar->addMenu(tr("&Security"));
    security->addAction(actions.action(security_action::CHANGE_PASSWORD));
    security->addSeparator();
    ui_.lock_action = actions.action(security_action::LOCK);
    security->addAction(ui_.lock_action);
    security->addSeparator();
    security->addActions(
        {actions.action(security_action::AUDIT_LOG), actions.action(security_action::SETTINGS)});
    security->addSeparator();
    security->addAction(actions.action(security_action::RECOVERY_KEY));

    // Built complete but hidden in this release.
    ui_.ai_coach_menu = bar->addMenu(tr("AI &Coach"));
    ui_.ai_coach_menu->addActions(
        {actions.action(coach_action::SETTINGS), actions.action(coach_action::TOGGLE)});
    // A menu's entry in the bar is its menuAction(); hiding the QMenu itself would not remove the
    // title.
    ui_.ai_coach_menu->menuAction()->setVisible(false);

    ui_.cv_menu = bar->addMenu(tr("&CV Analysis"));
    ui_.cv_menu->addActions(
        {actions.action(id::ANALYZE_VIDEO), actions.action(id::INSTRUMENT_OVERLAY)});
    // Hidden the same way; its two actions stay in the registry.
    ui_.cv_menu->menuAction()->setVisible(false);
}

void RedazivuDozev::back_up_data()
{
    // Without an encryption handler the command ends here, with no message and nothing written.
    const auto key = encryption_handler();
    if (!key)
        return;
    try {
        // The arguments are evaluated inside the try, so a failure to set up the storage folder is
        // reported as a failed backup too. With nobody signed in, the user name passed on is
        // empty.
        BackupFlow(*prompts_, this, settings_.get())
            .back_up(app_paths::initialize_storage(), *key, audit_logger().get(),
                     current_user() ? current_user()->username : QString());
    } catch (const std::exception &e) {
        prompts_->critical(this, tr("Backup Failed"), tr("The backup was not written."),
                           error_text(e));
    }
}

void RedazivuDozev::restore_data()
{
    // Unlike a backup, this does not ask for the window's encryption handler first.
    BackupFlow(*prompts_, this, settings_.get()).restore();
}

void RedazivuDozev::show_about()
{
    prompts_->about(this, tr("About Tavimora"),
                    QStringLiteral("<h3>Tavimora v%1</h3><p>A surgical performance analysis tool "
                                   "designed for cataract surgery.</p>")
                        .arg(QLatin1String(VERSION)));
}

void RedazivuDozev::toggle_theme()
{
    // Once the action exists its check mark decides, and it already has the new state when
    // toggled() arrives: checked gives dark, whatever the flag was before. Only without the action
    // is the flag flipped.
    is_dark_mode = ui_.theme_action ? ui_.theme_action->isChecked() : !is_dark_mode;
    settings_->set_flag(AppSettings::DARK_MODE, is_dark_mode);
    apply_theme();
    update();
}

void RedazivuDozev::apply_theme()
{
    // The labels, table and buttons below get sheets of their own, which take precedence over the
    // window's where both set a property.
    setStyleSheet(theme::window_style_sheet(is_dark_mode));
    ui_.video_label->setStyleSheet(theme::video_label_style(is_dark_mode));
    ui_.steps_table->setStyleSheet(theme::steps_table_style(is_dark_mode));

    using theme::FixedButton;
    // These styles take no dark-mode argument, so the six buttons look the same in both themes.
    ui_.handoff_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Handoff));
    ui_.annotate_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Annotate));
    ui_.analysis_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Analysis));
    ui_.save_case_btn->setStyleSheet(theme::fixed_button_style(FixedButton::SaveCase));
    ui_.show_summary_btn->setStyleSheet(theme::fixed_button_style(FixedButton::ShowSummary));
    ui_.load_case_btn->setStyleSheet(theme::fixed_button_style(FixedButton::LoadCase));
    // Fitted after all the sheets are set, since a style sheet can change the size a widget asks
    // for.
    _fit_tab_panel();
    if (ui_.retinal_drawing)
        ui_.retinal_drawing->update(); // its canvas reads is_dark_mode when it paints
}

} // namespace tvm
