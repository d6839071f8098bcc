// Operations of the main window whose work belongs to other subsystems. Each is the place
// where the window hands over to that subsystem's class; until a subsystem is attached its
// operations do nothing (every one of them is a no-op without an open video anyway).
#include "redazivu_dozev.h"

#include "core/casefiles/patient_files.h"
#include "ui/analysis/analysis_window.h"

#include "base/prompts.h"
#include "ui/presets/procedure_selection.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"

#include <QLabel>

namespace tvm {

// --- security: login, session lock and account dialogs ---

bool RedazivuDozev::_perform_login()
{
    return security_->perform_login();
}

void RedazivuDozev::_setup_session_timeout()
{
    security_->setup_session_timeout();
    session_timer = security_->session_timer();
}

void RedazivuDozev::_adopt_encryption_handler()
{
    case_storage_.set_encryption_handler(security_->encryption_handler());
    if (ui_.analysis_widget) {
        ui_.analysis_widget->set_encryption_handler(security_->encryption_handler());
        ui_.analysis_widget->refresh_data(); // the tables read with the new key
    }
}

// Writes the logout to the audit log and leaves the log encrypted, then logs the user out.
void RedazivuDozev::_record_logout()
{
    security_->shutdown();
}

std::shared_ptr<EncryptionHandler> RedazivuDozev::encryption_handler() const
{
    return security_->encryption_handler();
}

std::shared_ptr<AuditLogger> RedazivuDozev::audit_logger() const
{
    return security_->audit_logger();
}

std::shared_ptr<User> RedazivuDozev::current_user() const
{
    return security_->current_user();
}

// --- case files ---

void RedazivuDozev::_migrate_plaintext_to_encrypted()
{
    case_storage_._migrate_plaintext_to_encrypted();
    print_report(bring_patient_files_into_form(case_storage_));
}

// --- procedure field and presets ---

void RedazivuDozev::_build_procedure_selection()
{
    ProcedureWindow w;
    w.parent = this;
    w.prompts = [this]() -> Prompts & {
        return *prompts_;
    };
    w.mod_input = ui_.mod_input;
    w.definition = &workspace_->definition();
    w.has_step_records = [this] {
        return !timing_->session().records().empty();
    };
    w.restart_timing = [this] {
        _restart_timing();
    };
    w.load_stats = [this] {
        load_stats();
    };
    w.set_status = [this](const QString &text) {
        ui_.status->setText(text);
    };
    procedure_selection_ = std::make_unique<ProcedureSelection>(std::move(w), case_storage_);
    procedure_selection_->register_actions(*actions_);
}

void RedazivuDozev::_refresh_procedure_list()
{
    if (procedure_selection_)
        procedure_selection_->refresh_procedure_list();
    else
        ProcedureSelection::refresh_procedure_list(*ui_.mod_input);
}

// Runs for every change of the procedure field, also while the widgets are being built.
void RedazivuDozev::_on_manual_modifier_changed(const QString &text)
{
    if (procedure_selection_)
        procedure_selection_->on_manual_modifier_changed(text);
}

} // namespace tvm
