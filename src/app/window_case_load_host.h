#pragma once

#include "core/casefiles/case_load_flow.h"

namespace tvm {

class RedazivuDozev;

// Restores a case file into the main window for CaseLoader: the fields, step list, video,
// timing state, notes, drawings and the Timer tab's widgets. Lives on the stack of
// RedazivuDozev::load_case for one load.
class WindowCaseLoadHost final : public CaseLoadHost
{
public:
    explicit WindowCaseLoadHost(RedazivuDozev &window)
        : window_(window)
    { }

    bool confirm_discard_unsaved_records() override;
    QString last_video_dir() override;
    std::optional<QString> choose_saved_case() override;
    void remember_video_dir(const QString &file_path) override;
    void log_access(const QString &file_name) override;
    int restore_case(const LoadedCase &loaded, const QString &video,
                     const QString &case_file) override;
    void restore_no_video_case(const LoadedCase &loaded) override;
    void case_restored(const QString &case_file) override;

private:
    void restore_fields(const LoadedCase &loaded);
    void restore_steps(const LoadedCase &loaded);
    void restore_documents(const LoadedCase &loaded);
    void stop_playback();

    RedazivuDozev &window_;
};

} // namespace tvm
