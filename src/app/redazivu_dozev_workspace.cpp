// The window's side of the case workspace: what the workspace asks of the window that shows
// the case.
#include "redazivu_dozev.h"

#include "ui/timing/case_timing_controller.h"

namespace tvm {

// Adapter through which the workspace reaches the window without depending on its class. As a
// nested class it may use the window's private members, and nearly every call is passed straight
// on.
class RedazivuDozev::WorkspaceHost final : public CaseWorkspace::Host
{
public:
    explicit WorkspaceHost(RedazivuDozev &window)
        : window_(window)
    { }

    QString surgery_mode() const override { return window_.surgery_mode; }
    void set_surgery_mode(const QString &mode) override { window_._set_surgery_mode(mode); }
    void reload_statistics() override { window_.load_stats(); }
    void open_case_video(const QString &path) override { window_._open_case_video(path); }
    void set_retinal_case_context(const QString &case_file) override
    {
        window_._set_retinal_case_context(case_file);
    }
    void update_overlay_position() override { window_._update_overlay_position(); }
    bool closing() const override { return window_.closing_; }
    void open_saved_video(const QString &path) override
    {
        // The flag is raised just for the duration of the call, so that code run by
        // _on_concat_finished can tell a reopened saved video from a freshly joined one. Work that
        // is deferred past the call no longer sees it.
        window_.adopting_saved_video_ = true;
        window_.timing_->_on_concat_finished(path);
        window_.adopting_saved_video_ = false;
    }
    std::optional<QString> concat_tmpdir() const override { return window_.concat_tmpdir_; }
    QString retinal_export_path() const override { return window_._retinal_export_path(); }

private:
    // Not owned; the host must not be used after the window is gone.
    RedazivuDozev &window_;
};

void RedazivuDozev::_create_case_workspace()
{
    // The host comes first because the workspace's constructor takes a reference to it.
    workspace_host_ = std::make_unique<WorkspaceHost>(*this);
    workspace_ = std::make_unique<CaseWorkspace>(case_storage_, *prompts_, *security_,
                                                 *workspace_host_, this);
}

// Second half of the setup: the widgets and timing_ must exist by now, whereas
// _create_case_workspace has to run before _build_ui, which already reads the definition.
void RedazivuDozev::_attach_case_workspace()
{
    CaseWidgets widgets;
    widgets.window = this;
    widgets.date_input = ui_.date_input;
    widgets.lat_input = ui_.lat_input;
    widgets.mod_input = ui_.mod_input;
    widgets.name_input = ui_.name_input;
    widgets.retinal_drawing = ui_.retinal_drawing;
    widgets.vr_skills = ui_.vr_skills;
    widgets.seek_slider = ui_.seek_slider;
    widgets.playback_overlay = ui_.playback_overlay;
    widgets.video_label = ui_.video_label;
    widgets.time_label = ui_.time_label;
    widgets.digital_label = ui_.digital_label;
    widgets.handoff_label = ui_.handoff_label;
    widgets.status = ui_.status;
    workspace_->attach_view(widgets, *timing_);
}

} // namespace tvm
