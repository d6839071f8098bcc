// The menu bar (after the "Surgical Mode" menu), the about box and the colour themes.
#include "redazivu_dozev.h"

#include "ui/drawing/retinal_drawing_widget.h"

#include "app_version.h"
#include "base/app_paths.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/security/user.h"
#include "ui/backup/backup_flow.h"
#include "ui/common/theme.h"
#include "ui/timing/reorderable_steps_tree.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>

namespace tvm {

void RedazivuDozev::_setup_menus()
{
    QMenuBar *bar = menuBar();

    // First in the bar, ahead of the "Surgical Mode" menu built before it.
    auto *file = new QMenu(tr("&File"), bar);
    bar->insertMenu(bar->actions().value(0), file);
    connect(file->addAction(tr("Back Up Data...")), &QAction::triggered, this,
            &RedazivuDozev::back_up_data);
    connect(file->addAction(tr("Restore...")), &QAction::triggered, this,
            &RedazivuDozev::restore_data);

    QMenu *view = bar->addMenu(tr("&View"));
    ui_.theme_action = view->addAction(tr("Night Mode"));
    ui_.theme_action->setCheckable(true);
    ui_.theme_action->setChecked(is_dark_mode);
    connect(ui_.theme_action, &QAction::toggled, this, &RedazivuDozev::toggle_theme);

    QMenu *help = bar->addMenu(tr("&Help"));
    connect(help->addAction(tr("Check for Updates...")), &QAction::triggered, this,
            [this] { check_for_updates(); });
    connect(help->addAction(tr("Keyboard Shortcuts...")), &QAction::triggered, this,
            &RedazivuDozev::show_keyboard_shortcuts);
    connect(help->addAction(tr("About Tavimora")), &QAction::triggered, this,
            &RedazivuDozev::show_about);

    QMenu *security = bar->addMenu(tr("&Security"));
    connect(security->addAction(tr("Change Password...")), &QAction::triggered, this,
            &RedazivuDozev::change_password);
    security->addSeparator();
    ui_.lock_action = security->addAction(tr("Lock Application"));
    ui_.lock_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(ui_.lock_action, &QAction::triggered, this, &RedazivuDozev::lock_application);
    security->addSeparator();
    connect(security->addAction(tr("View Audit Log...")), &QAction::triggered, this,
            &RedazivuDozev::show_audit_report);
    connect(security->addAction(tr("Security Settings...")), &QAction::triggered, this,
            &RedazivuDozev::show_security_settings);
    security->addSeparator();
    connect(security->addAction(tr("Generate Recovery Key...")), &QAction::triggered, this,
            &RedazivuDozev::generate_recovery_key);

    // Built complete but hidden in this release.
    ui_.ai_coach_menu = bar->addMenu(tr("AI &Coach"));
    connect(ui_.ai_coach_menu->addAction(tr("AI Coach Settings...")), &QAction::triggered, this,
            &RedazivuDozev::_show_ai_coach_settings);
    connect(ui_.ai_coach_menu->addAction(tr("Toggle AI Coach")), &QAction::triggered, this,
            &RedazivuDozev::toggle_ai_coach);
    ui_.ai_coach_menu->menuAction()->setVisible(false);

    ui_.cv_menu = bar->addMenu(tr("&CV Analysis"));
    ui_.cv_menu->addAction(tr("Analyze Video..."));
    QAction *overlay = ui_.cv_menu->addAction(tr("Toggle Instrument Overlay"));
    overlay->setCheckable(true);
    ui_.cv_menu->menuAction()->setVisible(false);
}

void RedazivuDozev::back_up_data()
{
    const auto key = encryption_handler();
    if (!key)
        return;
    try {
        BackupFlow(*prompts_, this)
            .back_up(app_paths::initialize_storage(), *key, audit_logger().get(),
                     current_user() ? current_user()->username : QString());
    } catch (const std::exception &e) {
        prompts_->critical(this, tr("Backup Failed"), tr("The backup was not written."),
                           error_text(e));
    }
}

void RedazivuDozev::restore_data()
{
    BackupFlow(*prompts_, this).restore();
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
    is_dark_mode = ui_.theme_action ? ui_.theme_action->isChecked() : !is_dark_mode;
    settings_->set_flag(AppSettings::DARK_MODE, is_dark_mode);
    apply_theme();
    update();
}

void RedazivuDozev::apply_theme()
{
    setStyleSheet(theme::window_style_sheet(is_dark_mode));
    ui_.video_label->setStyleSheet(theme::video_label_style(is_dark_mode));
    ui_.steps_table->setStyleSheet(theme::steps_table_style(is_dark_mode));

    using theme::FixedButton;
    ui_.handoff_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Handoff));
    ui_.annotate_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Annotate));
    ui_.analysis_btn->setStyleSheet(theme::fixed_button_style(FixedButton::Analysis));
    ui_.save_case_btn->setStyleSheet(theme::fixed_button_style(FixedButton::SaveCase));
    ui_.show_summary_btn->setStyleSheet(theme::fixed_button_style(FixedButton::ShowSummary));
    ui_.load_case_btn->setStyleSheet(theme::fixed_button_style(FixedButton::LoadCase));
    _fit_tab_panel();
    if (ui_.retinal_drawing)
        ui_.retinal_drawing->update(); // its canvas reads is_dark_mode when it paints
}

} // namespace tvm
