#pragma once

#include "coach_backend.h"
#include "coach_step_data.h"

#include <QThread>

#include <memory>
#include <vector>

namespace tvm {

// The end-of-case review: one request with the keyframes and timings of every marked step,
// made on its own thread. Created for one finished case and run once; it ends after emitting
// exactly one of its two signals, which reach the GUI thread queued. It owns copies of its
// inputs, so the window may clear its step data meanwhile.
class AIFullCaseThread final : public QThread
{
    Q_OBJECT

public:
    AIFullCaseThread(std::shared_ptr<const BaseCoachBackend> backend,
                     std::vector<CoachStepEntry> step_data, double total_time, int handoff_count,
                     QObject *parent = nullptr);

    // The request text for this case.
    QString build_prompt() const;

signals:
    void feedback_ready(const QString &text);
    void error_occurred(const QString &text);

protected:
    void run() override;

private:
    std::shared_ptr<const BaseCoachBackend> backend_;
    std::vector<CoachStepEntry> step_data_;
    double total_time_;
    int handoff_count_;
};

} // namespace tvm
