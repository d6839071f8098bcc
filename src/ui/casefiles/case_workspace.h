#pragma once

#include "core/casefiles/case_file.h"
#include "core/casefiles/case_load_flow.h"
#include "core/casefiles/case_saver.h"
#include "core/presets/case_definition.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QWidget;

namespace tvm {

class CaseStorage;
class CaseTimingController;
class PlaybackControlOverlay;
class Prompts;
class RetinalDrawingWidget;
class SecuritySession;
class TrimSlider;
class VitreoretinalSkillsWidget;

// The widgets of the main window that show the case on screen: the Setup tab's fields, the
// drawing and skills, and the video panel. Owned by the window, which outlives the workspace.
struct CaseWidgets
{
    QWidget *window = nullptr; // parent of the dialogs and boxes
    QDateEdit *date_input = nullptr;
    QComboBox *lat_input = nullptr;
    QComboBox *mod_input = nullptr;
    QLineEdit *name_input = nullptr;
    RetinalDrawingWidget *retinal_drawing = nullptr;
    VitreoretinalSkillsWidget *vr_skills = nullptr;
    TrimSlider *seek_slider = nullptr;
    PlaybackControlOverlay *playback_overlay = nullptr;
    QLabel *video_label = nullptr;
    QLabel *time_label = nullptr;
    QLabel *digital_label = nullptr;
    QLabel *handoff_label = nullptr;
    QLabel *status = nullptr;
};

// The case on screen: what it is timed against (its definition: steps, modifier, master case
// table), what it is made of (the snapshot the save, the autosave and the no-video log write),
// its autosave after each change, what a save does to it, the loading of a saved case into the
// window, and the logging of a case without video. Owned by the main window, which builds it
// before its widgets (the procedure field, the timing and the analysis read the definition
// from the start) and attaches the widgets and the timing once they exist; the window does
// what belongs to it through the host.
class CaseWorkspace final : public QObject, private CaseLoadHost, private CaseSaverHost
{
    Q_OBJECT

public:
    // What the workspace asks of the window that shows the case.
    class Host
    {
    public:
        virtual ~Host() = default;
        // "cataract" or "vitreoretinal", as the Surgical Mode menu shows it.
        virtual QString surgery_mode() const = 0;
        virtual void set_surgery_mode(const QString &mode) = 0;
        // The master case table or the step list changed: the statistics are read afresh.
        virtual void reload_statistics() = 0;
        // Opens the video of a loaded case as the case's own: no drawing reset, no tab switch.
        virtual void open_case_video(const QString &path) = 0;
        // Ties the drawing to the case file it belongs to.
        virtual void set_retinal_case_context(const QString &case_file) = 0;
        virtual void update_overlay_position() = 0;
        // A replace save's video becomes the loaded video of the same case.
        virtual void open_saved_video(const QString &path) = 0;
        // The temporary folder of the last joined import.
        virtual std::optional<QString> concat_tmpdir() const = 0;
        // Where the drawing of the case on screen is written.
        virtual QString retinal_export_path() const = 0;
        // Closing: no autosave is written any more.
        virtual bool closing() const = 0;
    };

    CaseWorkspace(CaseStorage &storage, Prompts &prompts, SecuritySession &security, Host &host,
                  QObject *parent);
    // The widgets that show the case and the timing of it, built after the workspace; every
    // operation below but the definition's needs them.
    void attach_view(const CaseWidgets &widgets, CaseTimingController &timing);

    // The standard procedure until the procedure field, the presets dialog or a loaded case
    // changes it.
    CaseDefinition &definition() { return definition_; }
    const CaseDefinition &definition() const { return definition_; }
    // A case's table became the master case table: the statistics follow.
    void set_master_file(const QString &table);

    // The case on screen as the save, autosave and no-video log see it.
    CaseSnapshot snapshot() const override;
    // What the save of this case asks of the window; lives as long as the workspace.
    CaseSaverHost &saver_host() { return *this; }
    // Writes the autosave of the case on screen (best effort; nothing without a video, nothing
    // once the window closes).
    void autosave();
    // "load saved case": the browser of saved cases or the file dialog, then the case
    // restored into the window.
    void load_case();
    // "Log case without video"; true when the case was written into its case table.
    bool log_case_without_video();
    // The audit event of a case written for the first time.
    void log_case_created(const QString &case_id);
    // The case file of the case on screen once it is saved, logged without video or loaded;
    // empty for a case not saved yet.
    const QString &saved_case_file() const { return saved_case_file_; }
    void set_saved_case_file(const QString &case_file) { saved_case_file_ = case_file; }

private:
    // CaseLoadHost: the loaded case restored into the widgets and the timing.
    bool confirm_discard_unsaved_records() override;
    QString last_video_dir() override;
    std::optional<QString> choose_saved_case() override;
    void remember_video_dir(const QString &file_path) override;
    void log_access(const QString &file_name) override;
    int restore_case(const LoadedCase &loaded, const QString &video,
                     const QString &case_file) override;
    void restore_no_video_case(const LoadedCase &loaded) override;
    void case_restored(const QString &case_file) override;

    // CaseSaverHost: the case during its save.
    std::optional<double> step_average(const QString &step) const override;
    std::optional<QString> concat_tmpdir() const override;
    double release_video() override;
    void adopt_saved_video(const SavedVideoState &state) override;
    void reopen_video(const QString &path, double position_ms) override;
    void set_retinal_case_context(const QString &case_file) override;
    QString retinal_export_path() const override;
    QByteArray drawing_png() const override;

    void restore_fields(const LoadedCase &loaded);
    void restore_steps(const LoadedCase &loaded);
    void restore_documents(const LoadedCase &loaded);
    void stop_playback();

    CaseDefinition definition_;
    CaseWidgets ui_;
    QString saved_case_file_;
    CaseTimingController *timing_ = nullptr; // attached with the view
    CaseStorage &storage_;
    Prompts &prompts_;
    SecuritySession &security_;
    Host &host_;
};

} // namespace tvm
