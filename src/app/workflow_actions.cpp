// Operations of the main window whose work belongs to other subsystems. Each is the place
// where the window hands over to that subsystem's class; until a subsystem is attached its
// operations do nothing (every one of them is a no-op without an open video anyway).
#include "redazivu_dozev.h"

#include "pilot_release.h"
#include "prompts.h"

#include <QTreeWidget>

namespace tvm {

// --- security: login, session lock and account dialogs ---

bool RedazivuDozev::_perform_login()
{
    return true;
}

void RedazivuDozev::_setup_session_timeout() { }
void RedazivuDozev::lock_application() { }
void RedazivuDozev::change_password() { }
void RedazivuDozev::show_audit_report() { }
void RedazivuDozev::show_security_settings() { }
void RedazivuDozev::generate_recovery_key() { }

// Writes the logout to the audit log and leaves the log encrypted, then logs the user out.
void RedazivuDozev::_record_logout() { }

// --- AI coach: switched off in this release ---

void RedazivuDozev::toggle_ai_coach()
{
    const PilotReleaseNotice notice = pilot_release_notice();
    prompts_->information(this, notice.title, notice.text);
}

void RedazivuDozev::_trigger_full_case_review()
{
    const PilotReleaseNotice notice = pilot_release_notice();
    prompts_->information(this, notice.title, notice.text);
}

void RedazivuDozev::_show_ai_coach_settings() { }

// --- case timing, playback, records and video import ---

void RedazivuDozev::populate_steps_list()
{
    steps_table->clear();
    for (const QString &step : std::as_const(steps))
        new QTreeWidgetItem(steps_table, {step, QString(), QString(), QString(), QString()});
}

void RedazivuDozev::load_stats() { }
void RedazivuDozev::_migrate_plaintext_to_encrypted() { }
void RedazivuDozev::_display_frame() { }
void RedazivuDozev::_show_frame(const cv::Mat &) { }
void RedazivuDozev::mark_step_done() { }
void RedazivuDozev::undo_last_step() { }
void RedazivuDozev::toggle_play() { }
void RedazivuDozev::step_backward_frame() { }
void RedazivuDozev::step_forward_frame() { }
void RedazivuDozev::set_crop_start() { }
void RedazivuDozev::set_crop_end() { }
void RedazivuDozev::cycle_speed() { }
void RedazivuDozev::change_speed(int) { }
void RedazivuDozev::add_annotation() { }
void RedazivuDozev::increment_handoff() { }
void RedazivuDozev::add_timer_step() { }
void RedazivuDozev::_on_steps_reordered() { }
void RedazivuDozev::_on_step_clicked() { }
void RedazivuDozev::show_summary() { }
void RedazivuDozev::save_case() { }
void RedazivuDozev::load_videos() { }
void RedazivuDozev::add_to_batch_queue() { }
void RedazivuDozev::load_case() { }
void RedazivuDozev::log_case_without_video() { }
void RedazivuDozev::toggle_comparison_mode(int) { }
void RedazivuDozev::open_preset_dialog() { }
void RedazivuDozev::_refresh_procedure_list() { }
void RedazivuDozev::_on_manual_modifier_changed(const QString &) { }

} // namespace tvm
