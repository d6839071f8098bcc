#pragma once

#include <QString>

#include <functional>

namespace tvm {

// A frame-exact cut of an H.264 video that re-encodes only the pieces at its two ends and
// copies every whole group of pictures between them, joined into one MP4 without sound whose
// first frame is at 0. The frames kept are those the full re-encode of the save keeps: from
// the first frame at or after `start` (seconds from the start of the file) up to, and not
// including, `end - start` seconds after that frame.
//
// Whenever the source does not fit (another codec, interlaced or rotated pictures, parameter
// sets that change, open groups of pictures, an edit list that drops frames, odd time
// stamps), or the result fails its check, the cut is declined with the reason and the caller
// re-encodes the whole range instead. Blocks the calling thread; run it on a worker.
struct SmartTrimRequest
{
    QString source;
    double start = 0.0;
    double end = 0.0;
    QString output;
};

struct SmartTrimResult
{
    enum class Outcome { Done, Declined, Cancelled };
    Outcome outcome = Outcome::Declined;
    QString reason; // why it was declined
    long long frames = 0; // frames written
    long long copied_frames = 0;
    long long encoded_frames = 0;
};

struct SmartTrimHooks
{
    // Share of the work done, 0 to 1; called on the working thread.
    std::function<void(double fraction)> progress;
    // Polled between frames; true ends the work with Outcome::Cancelled.
    std::function<bool()> cancelled;
};

// The groups of pictures a range must hold whole before copying them is worth it: a shorter
// range is re-encoded whole by the same encoder.
inline constexpr int MIN_COPIED_GROUPS = 2;

SmartTrimResult smart_trim(const SmartTrimRequest &request, const SmartTrimHooks &hooks = {});

} // namespace tvm
