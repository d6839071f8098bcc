/*
 * Saves a case with its video, from the checks on the snapshot to the written case file. save_case
 * asks its questions, writes the table rows and starts a SaveTrimThread, leaving what the later
 * steps need in pending_. The worker's signals then drive the rest: on_trim_finished takes
 * pending_ out and lets finish put the video, case file and drawing in place, while on_trim_failed
 * discards it. Because the rows are written before the trim begins, a failed video save leaves
 * them in the tables. A timer refreshes the status line between the worker's reports, from times
 * shared in the trim_ fields.
 */
#include "case_saver.h"
#include "core/video/ffmpeg_work_folder.h"

#include "case_saver_command.h"
#include "case_saver_rows.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "base/error.h"
#include "core/video/save_trim_thread.h"
#include "base/prompts.h"
#include "save_status.h"
#include "core/video/video_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace tvm {

namespace {

// Used for failures up to and including the table writes; the underlying error is passed beside it
// as the detail. Later failures go through _on_trim_error() instead.
const QString CASE_LOG_ERROR
    = QStringLiteral("Could not update the case log. Check that the file is not open in another "
                     "program and that the folder is writable.");

const QString REPLACE_BUTTON = QStringLiteral("Replace original video");
const QString BOTH_BUTTON = QStringLiteral("Save both");

// Moves the staged video over `target` in one step, replacing a file of that name.
void move_over(const QString &staged, const QString &target)
{
    std::error_code ec;
    // QFile::rename would refuse an existing target, which this has to replace. The UTF-16 strings
    // keep names with non-ASCII letters intact on Windows, where a narrow string would be read in
    // the system code page.
    std::filesystem::rename(std::filesystem::path(staged.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) {
        throw Error(QStringLiteral("Could not move the saved video to %1: %2")
                        .arg(target, QString::fromStdString(ec.message())));
    }
}

// The outcome of the removal is ignored. After a successful move the staged path no longer exists,
// so calling this then does nothing.
void remove_if_exists(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

std::optional<double> CaseSaverHost::step_average(const QString &) const
{
    return std::nullopt;
}

std::optional<QString> CaseSaverHost::concat_tmpdir() const
{
    return std::nullopt;
}

// finish() bases the position for reopen_video() on this value, so the default stands for the
// start of the video.
double CaseSaverHost::release_video()
{
    return 0.0;
}

void CaseSaverHost::adopt_saved_video(const SavedVideoState &) { }

void CaseSaverHost::reopen_video(const QString &, double) { }

void CaseSaverHost::set_retinal_case_context(const QString &) { }

QString CaseSaverHost::retinal_export_path() const
{
    return {};
}

QByteArray CaseSaverHost::drawing_png() const
{
    return {};
}

QStringList CaseSaverHost::encoder_args() const
{
    return hw_encode_args();
}

CaseSaver::CaseSaver(CaseStorage &storage, Prompts &prompts, QWidget *dialog_parent,
                     CaseSaverHost &host, QObject *parent)
    : QObject(parent)
    , storage_(storage)
    , prompts_(prompts)
    , dialog_parent_(dialog_parent)
    , host_(host)
{
    // Started once and never restarted, so any two now_seconds() values can be subtracted, even
    // across saves.
    clock_.start();
}

// The worker is a child of this object, and destroying a QThread that still runs aborts the
// program. It must therefore have stopped before the base class deletes the children.
CaseSaver::~CaseSaver()
{
    cancel();
}

bool CaseSaver::is_trimming() const
{
    // trim_thread_ is a QPointer, so it turns null by itself once the finished worker has been
    // deleted.
    return trim_thread_ && trim_thread_->isRunning();
}

void CaseSaver::cancel()
{
    if (trim_thread_) {
        trim_thread_->cancel();
        // Blocks the calling thread until the worker's run has ended.
        trim_thread_->wait();
    }
    if (trim_status_timer_)
        trim_status_timer_->stop();
}

double CaseSaver::now_seconds() const
{
    return double(clock_.nsecsElapsed()) / 1e9;
}

void CaseSaver::set_status(const QString &text, const QString &tooltip)
{
    emit status_changed(text, tooltip);
}

void CaseSaver::set_progress_range(int minimum, int maximum)
{
    emit progress_range_changed(minimum, maximum);
}

std::optional<QString> CaseSaver::_choose_video_save_mode(const QString &source)
{
    const std::optional<QString> tmpdir = host_.concat_tmpdir();
    // A source lying in the temporary folder of a joined import has no single original to replace,
    // so only "Save both" and "Cancel" are offered.
    const bool joined = tmpdir && !tmpdir->isEmpty() && lies_directly_in(source, *tmpdir);
    QString info = joined
        ? QStringLiteral("This video was combined from source clips. Save both keeps those clips "
                         "and saves the trimmed video in the case folder.")
        : QStringLiteral("Replace original video saves the trim in this case\u2019s "
                         "Surgery_Analyses folder and deletes the old video after the new video "
                         "and case data are saved successfully. Save both keeps the original and "
                         "saves a separate trimmed video in the case folder.");
    info += QStringLiteral("\n\nOriginal video:\n") + source;
    const QString text = QStringLiteral("Replace the original video or save both?\n\n") + info;
    const QList<int> disabled = joined ? QList<int> {0} : QList<int> {};
    // The answer is the index in the button list: 0 replaces, 1 keeps both, and any other value
    // means cancelled. `disabled` uses the same indexes, so reordering the buttons means changing
    // all of these together.
    const int choice = prompts_.choose(
        dialog_parent_, Box::Question, QStringLiteral("Save Trimmed Video"), text,
        {REPLACE_BUTTON, BOTH_BUTTON, QStringLiteral("Cancel")}, 1, disabled);
    // Index 0 is checked against `joined` again, so "replace" cannot result for a joined video
    // even if the prompt returned the disabled button.
    if (choice == 0 && !joined)
        return QStringLiteral("replace");
    if (choice == 1)
        return QStringLiteral("both");
    return std::nullopt;
}

// Checks and the mode question come before anything is written; only the duplicate question waits
// until write_rows(), when the case folder already exists. Once write_rows() has succeeded, errors
// are reported by _on_trim_error(), whose text says that the case log was saved.
void CaseSaver::save_case()
{
    if (is_trimming()) {
        prompts_.information(dialog_parent_, QStringLiteral("Save in Progress"),
                             QStringLiteral("Please wait for the current video save to finish."));
        return;
    }
    const CaseSnapshot snapshot = host_.snapshot();
    const CaseFields fields = snapshot.fields.trimmed();
    // `mrn` is the field that the messages call "Name". The trimmed fields are tested, so blanks
    // alone count as missing.
    if (fields.date.isEmpty() || fields.mrn.isEmpty()) {
        prompts_.warning(dialog_parent_, QStringLiteral("Missing information"),
                         QStringLiteral("Please fill out all required fields:\n\n- Date\n- Name"));
        return;
    }
    if (snapshot.records.empty() || !snapshot.video_path || snapshot.video_path->isEmpty()) {
        prompts_.warning(dialog_parent_, QStringLiteral("No Data"),
                         QStringLiteral("No case data to save. Complete at least one step."));
        return;
    }
    const QString source = QFileInfo(*snapshot.video_path).absoluteFilePath();
    if (!QFileInfo(source).isFile()) {
        prompts_.warning(dialog_parent_, QStringLiteral("Source Video Missing"),
                         QStringLiteral("The loaded video is no longer available. Reopen the case "
                                        "and locate its video before saving.\n\n")
                             + source);
        return;
    }
    const double crop_start = snapshot.crop_start;
    const double crop_end = snapshot.crop_end;
    // Equal bounds are refused too, so the length computed in start_trim() is above zero. The
    // negated form also catches NaN.
    if (!(crop_end > crop_start)) {
        prompts_.warning(dialog_parent_, QStringLiteral("Invalid crop"),
                         QStringLiteral("Crop end must be after crop start"));
        return;
    }
    const std::optional<QString> mode = _choose_video_save_mode(source);
    if (!mode)
        return;

    PendingSave p;
    p.mode = *mode;
    p.source = source;
    p.crop_start = crop_start;
    p.crop_end = crop_end;
    // Everything after the trim works from this copy, not from what the window shows by then.
    p.snapshot = snapshot;
    p.name = stored_case_name(storage_, case_folder_name(fields));
    try {
        p.folder = create_case_folder(p.name);
    } catch (const std::exception &e) {
        prompts_.critical(dialog_parent_, QStringLiteral("Save Error"), CASE_LOG_ERROR,
                          error_text(e));
        return;
    }
    const QDir folder(p.folder);
    // This is the path asked for; finish() goes on with the path that _save_json_file() returns.
    p.case_file_path = folder.filePath(p.name + QStringLiteral(".casedata"));
    // In replace mode the target can turn out to be the source file itself, which finish() checks
    // before it deletes anything.
    p.video_path = p.mode == QLatin1String("replace") ? replace_video_path(p.folder, p.name, source)
                                                      : free_video_path(p.folder, p.name);

    QString table;
    // write_rows() has already told the user why it stopped, so nothing more is reported here.
    if (!write_rows(snapshot, fields, p.folder, p.name, p.per_case_table, table))
        return;
    emit master_table_changed(table);

    QStringList encoder;
    try {
        encoder = host_.encoder_args();
    } catch (const std::exception &e) {
        _on_trim_error(error_text(e));
        return;
    }
    // ffmpeg sees neutral names only, in a private folder: its command line, which any user
    // of the machine can read, names neither the case folder nor the source.
    QString ffmpeg_source;
    try {
        // The folder lives as long as a PendingSave holds it: an early return below releases it
        // with `p`, otherwise it moves on into pending_ and then into the local copy in
        // on_trim_finished().
        p.work = std::make_shared<FfmpegWorkFolder>();
        ffmpeg_source = p.work->link_to(source);
        p.staged_path = create_staged_video(p.work->path());
    } catch (const std::exception &e) {
        _on_trim_error(error_text(e));
        return;
    }
    QStringList cmd = trim_command(video_tools().ffmpeg, crop_start, crop_end, ffmpeg_source,
                                   encoder, p.video_path);
    p.document = case_file_document(snapshot, table, p.video_path, saved_at_now());
    // The command was built for the final path, and its last argument is now exchanged for the
    // staged file. This relies on trim_command() putting the output last. ffmpeg thus never writes
    // to video_path, which may be the very file it reads from, and an aborted trim leaves no
    // partial video there.
    cmd.last() = p.staged_path;
    emit case_created(case_id(fields));
    start_trim(std::move(p), cmd);
}

// Fills `table` with the master table's path and `per_case_written` with the path of the per-case
// table. Returns false after a failure or a refused overwrite, with the message already shown.
bool CaseSaver::write_rows(const CaseSnapshot &snapshot, const CaseFields &fields,
                           const QString &folder, const QString &name, QString &per_case_written,
                           QString &table)
{
    const CaseTable per_case = per_case_table(
        snapshot.records, [this](const QString &step) { return host_.step_average(step); });
    try {
        // The folder checks behind the table's path can refuse (a symbolic-link folder, tables
        // in both the old and the new folder): that ends this save, not the program.
        table = CaseStorage::get_csv_filename(fields.modifier);
        if (!CaseStorage::table_exists(table))
            storage_.create_csv_template(table, snapshot.steps);
    } catch (const std::exception &e) {
        prompts_.critical(dialog_parent_, QStringLiteral("Save Error"), CASE_LOG_ERROR,
                          error_text(e));
        return false;
    }
    const RowValues row = case_row(fields, snapshot.steps, snapshot.records);

    TableRead read = read_case_table(storage_, table);
    // A table that exists but cannot be read keeps the surgeon's history: never replace it.
    if (read.state == TableRead::State::Unreadable) {
        prompts_.critical(dialog_parent_, QStringLiteral("Save Error"), CASE_LOG_ERROR, read.error);
        return false;
    }
    CaseTable &master = read.table;
    // Holds a value only when the master table already has a matching case. put_row() gets it
    // further down to replace that row, and its result tells set_atypical_marks() which row the
    // marks belong to.
    const std::optional<int> duplicate = find_duplicate(master, fields);
    if (duplicate) {
        const QString text = QStringLiteral("A case already exists with:\n\nName: %1\nEye: %2\n"
                                            "Modifiers: %3\nDate: %4\n\n"
                                            "Do you want to overwrite the existing case?")
                                 .arg(fields.mrn, fields.eye, fields.modifier, fields.date);
        const auto answer = prompts_.message(dialog_parent_, Box::Question,
                                             QStringLiteral("Duplicate Case Found"), text,
                                             Box::Yes | Box::No, Box::No);
        // Anything but Yes stops here, before the new row is put into the master table or the
        // per-case table is written.
        if (answer != Box::Yes) {
            prompts_.information(dialog_parent_, QStringLiteral("Save Cancelled"),
                                 QStringLiteral("Save operation cancelled."));
            return false;
        }
    }
    // Marks are written (or cleared, for an overwritten row) with the row they belong to.
    set_atypical_marks(master, put_row(master, row, duplicate), snapshot.atypical);

    const QString per_case_path = QDir(folder).filePath(name + QStringLiteral(".csv"));
    try {
        // The per-case table goes first, so if it cannot be written the master table on disk still
        // lacks the new row. With encryption active, the path handed back is the twin path rather
        // than the plain one.
        storage_._save_csv_dataframe(per_case, per_case_path);
        per_case_written
            = storage_._encryption_active() ? CaseStorage::twin_path(per_case_path) : per_case_path;
        storage_._save_csv_dataframe(master, table);
    } catch (const std::exception &e) {
        prompts_.critical(dialog_parent_, QStringLiteral("Save Error"), CASE_LOG_ERROR,
                          error_text(e));
        return false;
    }
    return true;
}

void CaseSaver::start_trim(PendingSave pending, const QStringList &cmd)
{
    const double length = pending.crop_end - pending.crop_start;
    auto *worker = new SaveTrimThread(
        {pending.source, pending.crop_start, pending.crop_end, cmd, pending.staged_path}, this);
    // `pending` may be moved only now, since the length and the worker's arguments were read from
    // it above. pending_ must be filled before the worker starts, because both end handlers look
    // there.
    pending_ = std::move(pending);
    trim_thread_ = worker;
    connect(worker, &SaveTrimThread::progress, this,
            [this](int percent) { emit progress_changed(percent); });
    connect(worker, &SaveTrimThread::progress_info, this, &CaseSaver::_on_trim_progress_info);
    connect(worker, &SaveTrimThread::finished, this,
            [this](const QString &) { on_trim_finished(); });
    connect(worker, &SaveTrimThread::error, this, &CaseSaver::on_trim_failed);
    // This is QThread's own signal, sent when the thread ends for whatever reason, and not the
    // worker's `finished` with a text that leads to on_trim_finished(). Deleting the worker here
    // also clears trim_thread_.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    emit window_enabled_changed(false);
    // Resets what the previous save left behind, so that its times and speed do not show up in the
    // new status line.
    trim_started_at_ = now_seconds();
    trim_last_update_ = trim_started_at_;
    trim_encoded_seconds_ = 0.0;
    trim_speed_ = 0.0;
    trim_duration_ = length;
    // Created on the first trim and reused afterwards, which keeps a single connection to
    // _update_trim_status().
    if (!trim_status_timer_) {
        trim_status_timer_ = new QTimer(this);
        trim_status_timer_->setInterval(STATUS_INTERVAL_MS);
        connect(trim_status_timer_, &QTimer::timeout, this, &CaseSaver::_update_trim_status);
    }
    // An equal minimum and maximum make a QProgressBar show a busy indicator, which stays until
    // the first report with encoded time.
    set_progress_range(0, 0);
    trim_status_timer_->start();
    // Shows a status at once instead of after the first timer interval.
    _update_trim_status();
    worker->start();
}

void CaseSaver::_on_trim_progress_info(double seconds, double speed)
{
    trim_encoded_seconds_ = seconds;
    trim_speed_ = speed;
    trim_last_update_ = now_seconds();
    // A report of zero seconds leaves the busy indicator as it is; the bar turns to percentages
    // only when there is progress to show.
    if (seconds > 0.0) {
        set_progress_range(0, 100);
        emit progress_changed(trim_percent(seconds, trim_duration_));
    }
    _update_trim_status();
}

void CaseSaver::_update_trim_status()
{
    const double now = now_seconds();
    // Passes both the time since the start and the time since the last report. With a start at
    // 100, a report at 118 and now at 120, these are 20 and 2 seconds, so the second value grows
    // while the worker is silent.
    set_status(trim_status_text(trim_encoded_seconds_, trim_duration_, now - trim_started_at_,
                                now - trim_last_update_, trim_speed_));
}

void CaseSaver::on_trim_failed(const QString &message)
{
    if (trim_status_timer_)
        trim_status_timer_->stop();
    // Ends the busy state, so that the 0 sent by _on_trim_error() shows as an empty bar.
    set_progress_range(0, 100);
    // The staged path is stored in pending_, so the file has to be removed before the reset.
    if (pending_)
        remove_if_exists(pending_->staged_path);
    pending_.reset();
    emit window_enabled_changed(true);
    _on_trim_error(message);
    emit trim_ended();
}

void CaseSaver::on_trim_finished()
{
    if (trim_status_timer_)
        trim_status_timer_->stop();
    set_progress_range(0, 100);
    set_status(QStringLiteral("Finalizing saved video..."));
    if (pending_) {
        // Moved out and reset first, so finish() works on its own copy whatever happens to
        // pending_ while its messages are shown. `p` also keeps the work folder until finish()
        // returns.
        PendingSave p = std::move(*pending_);
        pending_.reset();
        finish(p);
    }
    emit trim_ended();
}

// The order protects the source: the video is moved, then the case file and the drawing are
// written, and only then is the old video deleted. An exception in any step skips the rest and is
// reported at the end.
void CaseSaver::finish(PendingSave &p)
{
    const bool replace = p.mode == QLatin1String("replace");
    double position_ms = 0.0;
    bool adopted = false;
    // Kept until after the try block, so the video is open again and the window enabled before the
    // warning appears.
    std::optional<QString> failure;
    try {
        // Windows does not normally let a file that is held open be replaced or deleted, so the
        // player has to let go first. The position is kept for reopening.
        if (replace)
            position_ms = host_.release_video();
        move_over(p.staged_path, p.video_path);

        // The returned path is the one passed on to the host and to the final messages.
        const QString case_file = storage_._save_json_file(p.document, p.case_file_path);
        host_.set_retinal_case_context(case_file);

        if (p.snapshot.vitreoretinal()) {
            QString png = host_.retinal_export_path();
            if (png.isEmpty())
                png = QDir(p.folder).filePath(p.name + QStringLiteral("_retinal-drawing.png"));
            QByteArray bytes = host_.drawing_png();
            if (storage_._encryption_active()) {
                // The plain path is remembered because `png` changes to the twin path, and the
                // plain file is removed only after the encrypted one has been written.
                const QString plain = png;
                png = CaseStorage::twin_path(png);
                bytes = storage_.encryption_handler()->encrypt_data(bytes);
                storage_._atomic_write_bytes(png, bytes);
                // A plain drawing of this case saved before encryption was on must not stay
                // beside the encrypted one.
                QFile::remove(plain);
            } else {
                storage_._atomic_write_bytes(png, bytes);
            }
        }

        if (replace) {
            // Without this check, a target equal to the source would delete the video that was
            // just moved into place.
            if (!same_file_path(p.source, p.video_path))
                QFile::remove(p.source);
            SavedVideoState state;
            state.video_path = p.video_path;
            state.length = p.crop_end - p.crop_start;
            // The crop start becomes time 0 of the saved video, so step times and annotations are
            // shifted by it. A crop from 30 to 90 gives a length of 60.
            state.records = shifted_records(p.snapshot.records, p.crop_start);
            state.step_start = shift_time(p.snapshot.step_start, p.crop_start);
            state.annotations = shifted_annotations(p.snapshot.annotations, p.crop_start);
            state.atypical = p.snapshot.atypical;
            host_.adopt_saved_video(state);
            // Set as soon as the host has taken over the new video. If a later step throws, the
            // saved video is still the one reopened, since the old one may be gone.
            adopted = true;
        }
        _on_save_complete(p.per_case_table, p.video_path, case_file);
    } catch (const std::exception &e) {
        failure = error_text(e);
    }

    if (replace) {
        // Positions count from the crop start after adoption: 45000 ms with a crop start of 30
        // becomes 15000. A position before the crop start, such as 20000, would be negative and is
        // raised to 0. Without adoption the source is reopened at the unchanged position.
        if (adopted)
            host_.reopen_video(p.video_path, std::max(0.0, position_ms - p.crop_start * 1000.0));
        else
            host_.reopen_video(p.source, position_ms);
    }
    remove_if_exists(p.staged_path);
    // After a success this repeats the signal from _on_save_complete(); after a failure it is the
    // one that enables the window.
    emit window_enabled_changed(true);
    if (failure)
        _on_trim_error(*failure);
}

// Its callers here all run after write_rows() has succeeded, which is what makes the sentence
// about the saved case log true. Keep to that when calling it from elsewhere.
void CaseSaver::_on_trim_error(const QString &message)
{
    emit progress_changed(0);
    set_status(QStringLiteral("video trim failed"));
    prompts_.warning(dialog_parent_, QStringLiteral("Save Warning"),
                     QStringLiteral("The case log was saved, but the video save did not "
                                    "complete. Please resolve the error and save again."),
                     message);
}

// "Done!" and 100 go out before the message; after it come the lasting status with its tooltip and
// a bar set back to 0. save_completed is sent last, when the window has already been enabled.
void CaseSaver::_on_save_complete(const QString &table, const QString &video,
                                  const QString &case_file)
{
    const QString folder = QFileInfo(case_file).absolutePath();
    set_status(QStringLiteral("Done!"));
    emit progress_changed(100);
    prompts_.information(dialog_parent_, QStringLiteral("Save Complete"),
                         QStringLiteral("Case files saved to folder:\n%1\n\nVideo saved to:\n%2")
                             .arg(folder, video));
    emit window_enabled_changed(true);
    set_status(QStringLiteral("saved: ") + folder,
               QStringLiteral("CSV: %1\nVideo: %2\nCase: %3").arg(table, video, case_file));
    emit progress_changed(0);
    emit save_completed(table, video, case_file);
}

} // namespace tvm
