/*
 * Sends one finished case to the backend from a worker thread and reports the outcome by signal.
 * run gets the text from build_prompt, gathers the frames and picks the image or the text-only
 * request. Both methods walk step_data_ in the same order, which is what makes frame N in the text
 * the Nth image sent.
 */
#include "ai_full_case_thread.h"

#include "ai_coach_prompts.h"

#include "base/console.h"
#include "base/error.h"

namespace tvm {

AIFullCaseThread::AIFullCaseThread(std::shared_ptr<const BaseCoachBackend> backend,
                                   std::vector<CoachStepEntry> step_data, double total_time,
                                   int handoff_count, QObject *parent)
    : QThread(parent)
    , backend_(std::move(backend))
    , step_data_(std::move(step_data))
    , total_time_(total_time)
    , handoff_count_(handoff_count)
{ }

QString AIFullCaseThread::build_prompt() const
{
    std::vector<PromptStep> steps;
    steps.reserve(step_data_.size());
    // The count comes from the frames themselves, so the ranges in the text cannot drift from what
    // run sends.
    for (const CoachStepEntry &entry : step_data_)
        steps.push_back(PromptStep {entry.name, entry.duration, entry.stats, entry.focus,
                                    int(entry.frames.size())});
    return build_full_case_prompt(steps, total_time_, handoff_count_);
}

void AIFullCaseThread::run()
{
    // Nothing may escape a thread's run: every failure becomes the error signal.
    QString answer;
    try {
        if (!backend_)
            throw Error(QStringLiteral("no AI backend is set"));
        const QString prompt = build_prompt();
        // Copying a cv::Mat copies its header and shares the pixels, so this list costs little
        // memory.
        std::vector<cv::Mat> frames;
        for (const CoachStepEntry &entry : step_data_)
            frames.insert(frames.end(), entry.frames.begin(), entry.frames.end());
        const int steps = int(step_data_.size());
        if (!frames.empty()) {
            print_line(QStringLiteral("AI Coach: sending %1 total frames for %2 steps")
                           .arg(frames.size())
                           .arg(steps));
            answer = backend_->analyze_step(frames, prompt);
        } else {
            print_line(QStringLiteral("AI Coach: text-only analysis for %1 steps").arg(steps));
            answer = backend_->analyze_text(prompt);
        }
    } catch (const std::exception &e) {
        emit error_occurred(QStringLiteral("AI Coach error: ") + error_text(e));
        // Without this return, feedback_ready would follow with an empty answer.
        return;
    } catch (...) {
        emit error_occurred(QStringLiteral("AI Coach error: unknown failure"));
        return;
    }
    emit feedback_ready(answer);
}

} // namespace tvm
