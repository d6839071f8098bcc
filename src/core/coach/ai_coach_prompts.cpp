/*
 * Composes the text of the full-case request from step names, times, statistics and frame counts,
 * without any input or output of its own. build_full_case_prompt walks the steps in order and has
 * pace_text, frame_reference and images_line word the parts, with fixed_text formatting the
 * seconds. The frame numbers it hands out are running positions, so they are right only if the
 * caller sends the images step by step in the same order.
 */
#include "ai_coach_prompts.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tvm {

// Adjacent literals are joined without a separator, so each piece has to carry its own space at
// the break. The size is repeated in the header's declaration and both must change when a step is
// added.
const std::array<StepPrompt, 9> STEP_PROMPTS = {{
    {"Main wound",
     "Focus on: improving efficiency, wound architecture and construction quality, wound length, "
     "keratome entry angle and depth, wound dimensions (width appropriate for IOL), self-sealing "
     "construction (internal lip), paracentesis placement if visible. Common issues: wound too "
     "anterior (thin roof), wound too wide, irregular entry."},
    {"Rhexis",
     "Focus on: capsulorhexis flap initiation and control, circularity of the tear, size relative "
     "to IOL optic (should be ~5-5.5mm), continuous curvilinear technique, forceps grip position, "
     "direction changes at each quadrant, re-grasping technique. Common issues: radial tear-out, "
     "irregular shape, too large/small, loss of flap."},
    {"Hydro",
     "Focus on: cannula position under capsular edge, fluid wave propagation across lens, evidence "
     "of cortical cleaving hydrodissection, lens rotation after hydro to confirm complete "
     "dissection, iris behavior during injection. Common issues: incomplete wave, posterior "
     "capsule distension, shallow AC."},
    {"Cracks",
     "Focus on: nuclear crack initiation technique (stop-and-chop vs divide-and-conquer), crack "
     "depth and completeness through posterior plate, number and symmetry of quadrants/segments "
     "created, chopper positioning relative to capsule, phaco tip placement during cracking "
     "maneuver. Common issues: incomplete cracks, asymmetric segments, too few divisions for "
     "density."},
    {"Phaco",
     "Focus on: phaco tip bevel orientation (up vs down), occlusion and followability, efficiency "
     "of nuclear removal (minimal re-engagement), posterior capsule safety margin, quadrant "
     "removal sequence, chamber stability, iris behavior. Common issues: excessive phaco time, "
     "chatter, capsule aspiration scares, wound burn signs."},
    {"Cortex",
     "Focus on: I/A tip positioning and cortical stripping technique, systematic removal around "
     "360 degrees, subincisional cortex approach (may need second instrument or angled tip), "
     "posterior capsule distance maintenance, completeness of removal. Common issues: residual "
     "cortex (especially subincisional), capsule tenting, posterior capsule rupture risk."},
    {"IOL",
     "Focus on: IOL cartridge/injector positioning in wound, controlled injection speed, leading "
     "haptic deployment, optic unfolding, trailing haptic placement, centration assessment, "
     "relationship to capsulorhexis edge. Common issues: haptic snagging, decentration, optic not "
     "fully unfolded, capsular bag vs sulcus placement."},
    {"Visco",
     "Focus on: OVD (viscoelastic) removal completeness, I/A behind and around IOL, aspiration of "
     "dispersive vs cohesive OVD, capsular bag polishing if performed, IOL stability during OVD "
     "removal. Common issues: retained OVD (causes IOP spike), IOL displacement during removal."},
    {"Hydrate/Check wounds",
     "Focus on: stromal hydration technique (BSS injection into wound stroma), wound seal "
     "integrity (Seidel test), chamber depth and stability, IOP assessment by tactile or "
     "instrument, final IOL centration check. Common issues: leaking wound, over/under "
     "pressurization, wound gape."},
}};

namespace {

// Created during static initialization, so the functions that use it must not be called from
// another source file's static initializers.
const QString EM_DASH = QStringLiteral("\u2014");

// A statistics value the prompt can use: present and not zero.
std::optional<double> usable(const std::optional<double> &value)
{
    // Zero stands for "no statistics yet": without this test an average of 0.0 would make a 60
    // second step read "60s slower" instead of "baseline".
    if (value && *value != 0.0)
        return value;
    return std::nullopt;
}

QString seconds_or_na(const std::optional<double> &value)
{
    const auto v = usable(value);
    return v ? fixed_text(*v, 1) + QLatin1Char('s') : QStringLiteral("N/A");
}

} // namespace

// The match is exact and case-sensitive: "Phaco" finds its entry, while "phaco" gets the default
// text.
QString step_prompt_for(const QString &step)
{
    const auto it
        = std::find_if(STEP_PROMPTS.begin(), STEP_PROMPTS.end(),
                       [&](const StepPrompt &p) { return step == QLatin1String(p.step); });
    return QString::fromUtf8(it != STEP_PROMPTS.end() ? it->focus : DEFAULT_STEP_PROMPT);
}

QString fixed_text(double value, int decimals)
{
    // Infinity and NaN have no fixed-decimal form, so they take Qt's own wording.
    if (!std::isfinite(value))
        return QString::number(value);
    // Ample for durations, but a huge value such as 1e100 needs 101 digits. to_chars then reports
    // an error instead of overrunning the buffer, and the Qt call below formats the number.
    char buf[64];
    const auto result
        = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    // to_chars writes no terminating zero, so the length has to come from the end pointer. As an
    // example of the rounding, 2.5 with no decimals gives "2" and 3.5 gives "4".
    return QString::fromLatin1(buf, int(result.ptr - buf));
}

// Compares one duration with the surgeon's average, then with the best. With 52 s against an
// average of 60 and a best of 55, the difference is -8 and the result is "8s faster (NEW BEST!)".
QString pace_text(double duration, const StepStats &stats)
{
    const auto avg = usable(stats.avg);
    // Without an average the answer is "baseline" even when a best time exists, because the best
    // is looked at only further down.
    if (!avg)
        return QStringLiteral("baseline");
    const double d = duration - *avg;
    QString pace;
    // A difference of exactly 5 seconds either way still counts as on pace; 5.4 gives "5s slower".
    if (d < -5.0)
        pace = fixed_text(std::fabs(d), 0) + QStringLiteral("s faster");
    else if (d > 5.0)
        pace = fixed_text(d, 0) + QStringLiteral("s slower");
    else
        pace = QStringLiteral("on pace");
    // Equalling the best is not a new best. The statistics must not yet include this run, or the
    // best could not be longer than the duration and the note would not appear.
    if (const auto best = usable(stats.best); best && duration < *best)
        pace += QStringLiteral(" (NEW BEST!)");
    return pace;
}

// Both ends are inclusive, hence the minus one: first frame 4 with 3 frames gives "(frames 4-6)",
// and a single frame gives "(frames 4-4)".
QString frame_reference(int first_frame_number, int frame_count)
{
    if (frame_count <= 0)
        return QStringLiteral("(no frames)");
    return QStringLiteral("(frames %1-%2)")
        .arg(first_frame_number)
        .arg(first_frame_number + frame_count - 1);
}

QString images_line(const std::vector<int> &frames_per_step)
{
    int total = 0;
    for (const int k : frames_per_step)
        total += std::max(0, k);
    // This return also covers an empty list, for which minmax_element would give end iterators
    // that must not be dereferenced below.
    if (total == 0)
        return QStringLiteral("No video frames available.");
    // The phrase states what was actually sent: one number when every step sent the same
    // count, else the range over the steps.
    const auto [lo, hi] = std::minmax_element(frames_per_step.begin(), frames_per_step.end());
    const int low = std::max(0, *lo);
    const int high = std::max(0, *hi);
    QString per_step;
    // Counts {3, 3} give "6 frames total" and "3 keyframes"; {0, 3, 5} give "8 frames total" and
    // "0-5 keyframes", so steps without frames widen the range.
    if (low == high)
        per_step
            = high == 1 ? QStringLiteral("1 keyframe") : QStringLiteral("%1 keyframes").arg(high);
    else
        per_step = QStringLiteral("%1-%2 keyframes").arg(low).arg(high);
    return QStringLiteral("IMAGES: %1 frames total ").arg(total) + EM_DASH + QLatin1Char(' ')
        + per_step
        + QStringLiteral(" sampled per step (see frame references above for which frames "
                         "belong to which step).");
}

QString build_full_case_prompt(const std::vector<PromptStep> &steps, double total_time,
                               int handoff_count)
{
    // Adds up the averages of the steps in this case. A step without one adds nothing: averages of
    // 60, none and 90 give 150, shown as "(avg 150.0s)". If no step has an average, the note is
    // left out.
    double case_average = 0.0;
    for (const PromptStep &s : steps)
        case_average += usable(s.stats.avg).value_or(0.0);

    QStringList lines;
    lines << QStringLiteral("You are an expert cataract surgery coach reviewing a COMPLETE case.")
          << QStringLiteral("All steps have been timed and recorded. Review the entire case and "
                            "provide coaching.")
          << QString() << QStringLiteral("CASE OVERVIEW:");
    QString total_line
        = QStringLiteral("Total time: ") + fixed_text(total_time, 1) + QLatin1Char('s');
    if (case_average > 0.0)
        total_line += QStringLiteral(" (avg ") + fixed_text(case_average, 1) + QStringLiteral("s)");
    lines << total_line << QStringLiteral("Steps completed: %1").arg(steps.size())
          << QStringLiteral("Handoffs: %1").arg(handoff_count) << QString()
          << QStringLiteral("STEP-BY-STEP TIMING:");

    // Numbering starts at 1 and runs on across steps: counts 3, 0 and 2 give "(frames 1-3)", "(no
    // frames)" and "(frames 4-5)".
    int next_frame = 1;
    std::vector<int> frames_per_step;
    for (const PromptStep &s : steps) {
        // A negative count would pull the numbering back and make later ranges overlap earlier
        // ones. The clamped value also goes to images_line, so the total agrees with the ranges.
        const int k = std::max(0, s.frame_count);
        // A finished line reads "  Phaco: 95.0s (avg 110.0s, best 90.0s) — 15s faster (frames
        // 4-6)". The name is joined with + and not put in by arg(), so a "%1" inside it stays as
        // it is.
        lines << QStringLiteral("  ") + s.name + QStringLiteral(": ") + fixed_text(s.duration, 1)
                + QStringLiteral("s (avg ") + seconds_or_na(s.stats.avg) + QStringLiteral(", best ")
                + seconds_or_na(s.stats.best) + QStringLiteral(") ") + EM_DASH + QLatin1Char(' ')
                + pace_text(s.duration, s.stats) + QLatin1Char(' ')
                + frame_reference(next_frame, k);
        next_frame += k;
        frames_per_step.push_back(k);
    }

    lines << QString() << QStringLiteral("STEP-SPECIFIC FOCUS AREAS:");
    for (const PromptStep &s : steps)
        lines << QStringLiteral("  ") + s.name + QStringLiteral(": ") + s.focus;

    // Has to follow the timing section, since its text points to the frame references "above".
    lines << QString() << images_line(frames_per_step) << QString();
    lines << QStringLiteral("Provide your case review in this structure:") << QString()
          << QStringLiteral("OVERALL: Brief overall assessment of the case (1-2 sentences)")
          << QString() << QStringLiteral("STEP-BY-STEP:")
          << QStringLiteral("For each step, provide ONE line with the most important observation "
                            "or suggestion.")
          << QStringLiteral("Format: \"Step Name: your feedback\"") << QString()
          << QStringLiteral("TOP PRIORITY: The single most important thing to work on for the "
                            "next case (1-2 sentences)")
          << QString() << QStringLiteral("STRENGTH: What was done best in this case (1 sentence)")
          << QString() << QStringLiteral("RULES:")
          << QStringLiteral("- Be specific about visual details you actually see in the frames")
          << QStringLiteral("- Reference the surgeon's own stats, not generic benchmarks")
          << QStringLiteral("- Keep total response under 250 words")
          << QStringLiteral("- No hedging like \"I cannot clearly see\" ") + EM_DASH
            + QStringLiteral(" give your best coaching assessment");
    // The empty strings in the list become the blank lines between sections.
    return lines.join(QLatin1Char('\n'));
}

} // namespace tvm
