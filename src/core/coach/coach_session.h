#pragma once

#include "ai_full_case_thread.h"
#include "coach_backend.h"
#include "coach_step_data.h"
#include "step_frame_buffer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace tvm {

// How the coach's error text reads to the window: a time-out only changes the status line,
// a refused connection switches the coach off for the session, anything else is only
// printed. A text that names both a time-out and a refusal counts as a time-out.
enum class CoachErrorKind { TimedOut, Refused, Other };
CoachErrorKind classify_coach_error(const QString &error);

// The AI coach's state in the main window: the switch, the backend chosen in the settings
// dialog, the frame buffer of the running step, the entries of the marked steps and the
// review thread. Owned by the main window; everything runs on the GUI thread except the
// review request. Created switched off; the switch is turned on only by an explicit
// set_enabled(true), which nothing in this release calls.
class CoachSession final : public QObject
{
    Q_OBJECT

public:
    static constexpr int FRAME_BUFFER_CAPACITY = 300;
    static constexpr int PUSH_EVERY_NTH_FRAME = 5;
    static constexpr int KEYFRAMES_PER_STEP = 10;
    static constexpr int REVIEW_WAIT_MS = 2000; // at reset and at shut-down
    static constexpr int TERMINATE_WAIT_MS = 500;

    explicit CoachSession(QObject *parent = nullptr);
    ~CoachSession() override;

    // ai_coach_enabled; the frame buffer follows it.
    bool enabled() const { return enabled_; }
    void set_enabled(bool on);

    // ai_coach_backend: absent until the settings dialog hands one over.
    const std::shared_ptr<const BaseCoachBackend> &backend() const { return backend_; }
    void set_backend(std::shared_ptr<const BaseCoachBackend> backend)
    {
        backend_ = std::move(backend);
    }

    // step_frame_buffer and ai_coach_step_data.
    StepFrameBuffer &frame_buffer() { return buffer_; }
    const StepFrameBuffer &frame_buffer() const { return buffer_; }
    CoachStepData &step_data() { return step_data_; }
    const CoachStepData &step_data() const { return step_data_; }

    // Playback tick: `display_count` is the number of frames shown so far (counted by the
    // window). Every fifth shown frame goes into the buffer while it is enabled.
    void frame_displayed(long long display_count, const cv::Mat &frame, double position);
    // Whether frame_displayed would keep the frame with this count (so that the frame is
    // converted only then).
    bool wants_frame(long long display_count) const;

    // A step was marked done. While the coach is on and has a backend, up to 10 keyframes of
    // the step and its timing are kept for the review; the buffer is emptied in every case.
    void step_marked(const QString &step, double duration, const StepStats &stats);
    // The steps were reordered: the kept entries take the names at their positions.
    void steps_reordered(const QStringList &steps, const CoachStepData::StatsLookup &stats_of);
    // The case was reset: buffer and entries emptied; a running review is waited for up to
    // 2000 ms and its answer, if any, is dropped (it describes timings that no longer exist).
    // A review still running then is asked to stop, so that a server that hangs does not
    // hold it for ever.
    void case_reset();

    // True when the last mark should start the full-case review: coach on, a backend, entries.
    bool review_due() const;
    // Starts the review of the kept entries (copied to the thread); its answer arrives as
    // feedback_ready or error_occurred. A review of an earlier case that is still running
    // (a model server that hangs) is cancelled and its answer dropped, so that it never keeps
    // this one from starting. Gives false (and starts nothing) when no backend is set or this
    // case's review is already running.
    bool start_review(double total_time, int handoff_count);
    bool review_running() const;
    // The review thread, while it exists.
    AIFullCaseThread *review_thread() const { return thread_; }

    // After a coach error that means the backend is unreachable: switch and buffer off.
    void switch_off() { set_enabled(false); }

    // Window shut-down: waits up to 2000 ms for a running review, then asks its request to
    // stop and waits up to 500 ms; only a thread that still runs then is terminated (and
    // waited for 500 ms more).
    void shutdown();

signals:
    void feedback_ready(const QString &text);
    void error_occurred(const QString &text);

private:
    void cancel_running_review();

    bool enabled_ = false;
    std::shared_ptr<const BaseCoachBackend> backend_;
    StepFrameBuffer buffer_ {FRAME_BUFFER_CAPACITY};
    CoachStepData step_data_;
    QPointer<AIFullCaseThread> thread_;
    QList<QPointer<AIFullCaseThread>> cancelled_; // superseded reviews that have not ended yet
    int case_generation_ = 0; // answers of a review started before a reset are dropped
    int thread_generation_ = 0; // the case generation thread_ reviews
};

} // namespace tvm
