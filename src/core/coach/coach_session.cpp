/*
 * Carries the coach from played frames to a finished review. Displayed frames feed a buffer,
 * marking a step turns the buffer into keyframes stored with the step's timing, and start_review
 * gives the stored entries to a new thread whose answer comes back as a signal. A case counter
 * raised at each reset and the current thread pointer decide whether an answer still counts.
 * Superseded threads stay listed so that shutdown can wait for them too.
 */
#include "coach_session.h"

#include "base/console.h"

namespace tvm {

CoachErrorKind classify_coach_error(const QString &error)
{
    // Lower case makes the match independent of capitals: "Connection to h:443 timed out" gives
    // TimedOut, "Connection refused by h:443" gives Refused.
    const QString lower = error.toLower();
    if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout")))
        return CoachErrorKind::TimedOut;
    if (lower.contains(QLatin1String("refused")))
        return CoachErrorKind::Refused;
    return CoachErrorKind::Other;
}

CoachSession::CoachSession(QObject *parent)
    : QObject(parent)
{ }

CoachSession::~CoachSession()
{
    shutdown();
}

void CoachSession::set_enabled(bool on)
{
    enabled_ = on;
    buffer_.set_enabled(on);
}

void CoachSession::frame_displayed(long long display_count, const cv::Mat &frame, double position)
{
    if (wants_frame(display_count))
        buffer_.push(frame, position);
}

bool CoachSession::wants_frame(long long display_count) const
{
    // Counts 0, 5 and 10 pass, 1 to 4 do not.
    return display_count % PUSH_EVERY_NTH_FRAME == 0 && buffer_.enabled();
}

void CoachSession::step_marked(const QString &step, double duration, const StepStats &stats)
{
    if (enabled_ && backend_) {
        const int buffered = buffer_.frame_count();
        Keyframes keyframes = buffer_.snapshot_keyframes(KEYFRAMES_PER_STEP);
        const int count = int(keyframes.frames.size());
        print_line(QStringLiteral("AI Coach: saved %1 keyframes for %2 (%3 buffered)")
                       .arg(QString::number(count), step, QString::number(buffered)));
        step_data_.append(step, duration, stats, std::move(keyframes.frames));
    }
    // Runs even when nothing was saved, so that no frame of this step ends up among the next
    // step's keyframes.
    buffer_.clear();
}

void CoachSession::steps_reordered(const QStringList &steps,
                                   const CoachStepData::StatsLookup &stats_of)
{
    step_data_.apply_order(steps, stats_of);
}

void CoachSession::case_reset()
{
    buffer_.clear();
    step_data_.clear();
    // From here on, answers of reviews started under the old number are dropped, even if the
    // thread ends within the wait below.
    ++case_generation_;
    if (thread_ && thread_->isRunning() && !thread_->wait(REVIEW_WAIT_MS))
        cancel_running_review();
}

void CoachSession::cancel_running_review()
{
    if (!thread_ || !thread_->isRunning())
        return;
    print_line(QStringLiteral("AI Coach: the previous review is still running; it is cancelled"));
    // Its request notices this within a moment; whatever it then sends is dropped.
    thread_->requestInterruption();
    // Threads delete themselves after finishing, which nulls their QPointers; dropping those
    // entries keeps the list short.
    cancelled_.removeIf([](const QPointer<AIFullCaseThread> &old) { return old.isNull(); });
    cancelled_.append(thread_);
    // With thread_ null, the check in start_review fails for the old thread and review_running no
    // longer sees it.
    thread_ = nullptr;
}

bool CoachSession::review_due() const
{
    return enabled_ && backend_ && !step_data_.empty();
}

bool CoachSession::review_running() const
{
    return thread_ && thread_->isRunning();
}

bool CoachSession::start_review(double total_time, int handoff_count)
{
    if (!backend_)
        return false;
    if (review_running()) {
        if (thread_generation_ == case_generation_)
            return false; // one review per case
        cancel_running_review();
    }
    auto *thread = new AIFullCaseThread(backend_, step_data_.entries(), total_time, handoff_count);
    const int generation = case_generation_;
    // Lets a later call tell a running review of this case, which blocks a second one, from one of
    // an earlier case, which is cancelled.
    thread_generation_ = generation;
    // Only the answer of the current review of the current case counts.
    const auto current = [this, generation, thread] {
        return generation == case_generation_ && thread_ == thread;
    };
    connect(thread, &AIFullCaseThread::feedback_ready, this, [this, current](const QString &text) {
        if (!current()) {
            print_line(QStringLiteral("AI Coach: review of a reset case discarded"));
            return;
        }
        emit feedback_ready(text);
    });
    connect(thread, &AIFullCaseThread::error_occurred, this, [this, current](const QString &text) {
        if (!current()) {
            print_line(QStringLiteral("AI Coach: %1 (case was reset)").arg(text));
            return;
        }
        emit error_occurred(text);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    thread->start();
    return true;
}

void CoachSession::shutdown()
{
    // These threads were asked to stop when they were superseded, so only a wait remains before
    // termination.
    for (const QPointer<AIFullCaseThread> &old : std::as_const(cancelled_))
        if (old && old->isRunning() && !old->wait(TERMINATE_WAIT_MS)) {
            old->terminate();
            old->wait(TERMINATE_WAIT_MS);
        }
    cancelled_.clear();
    if (!thread_ || !thread_->isRunning())
        return;
    if (thread_->wait(REVIEW_WAIT_MS))
        return;
    // A request that is still waiting can be asked to stop; only a thread that does not
    // react is terminated.
    thread_->requestInterruption();
    if (thread_->wait(TERMINATE_WAIT_MS))
        return;
    // The thread has had 2000 + 500 = 2500 ms by now. Termination may take effect only after the
    // call returns, hence the last wait.
    thread_->terminate();
    thread_->wait(TERMINATE_WAIT_MS);
}

} // namespace tvm
