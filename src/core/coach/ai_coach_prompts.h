#pragma once

#include "core/timing/step_statistics.h"

#include <QString>

#include <array>
#include <vector>

namespace tvm {

// What the coach asks the model to look at in one step; keyed by the exact step name.
struct StepPrompt
{
    const char *step;
    const char *focus;
};

extern const std::array<StepPrompt, 9> STEP_PROMPTS;
inline constexpr const char *DEFAULT_STEP_PROMPT
    = "Efficiency, General surgical technique, instrument handling, and tissue manipulation.";

// The focus text of `step`: its entry in STEP_PROMPTS, else DEFAULT_STEP_PROMPT.
QString step_prompt_for(const QString &step);

// What the full-case prompt needs of one marked step.
struct PromptStep
{
    QString name;
    double duration = 0.0; // seconds
    StepStats stats;
    QString focus;
    int frame_count = 0; // keyframes sent for this step
};

// The request text of the full-case review: case overview, per-step timing against the
// surgeon's own statistics with frame references, focus areas and the answer format.
QString build_full_case_prompt(const std::vector<PromptStep> &steps, double total_time,
                               int handoff_count);

// Pieces of the prompt, exposed for their own tests.
QString pace_text(double duration, const StepStats &stats);
QString frame_reference(int first_frame_number, int frame_count);
QString images_line(const std::vector<int> &frames_per_step);

// `value` with `decimals` fixed decimals, correctly rounded from its binary value (exact
// halves to even), independent of locale.
QString fixed_text(double value, int decimals);

} // namespace tvm
