#include "playback_engine.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>

namespace tvm {

const QStringList PlaybackEngine::SPEEDS {
    QStringLiteral("0.25x"), QStringLiteral("0.5x"), QStringLiteral("1x"), QStringLiteral("1.5x"),
    QStringLiteral("2x"),    QStringLiteral("3x"),   QStringLiteral("5x")};

double PlaybackEngine::parse_speed(const QString &text)
{
    bool ok = false;
    const double value = QString(text).remove(QLatin1Char('x')).trimmed().toDouble(&ok);
    return ok ? value : 1.0;
}

QString PlaybackEngine::next_speed(const QString &shown)
{
    const qsizetype i = SPEEDS.indexOf(shown);
    if (i < 0)
        return QStringLiteral("1x");
    return SPEEDS.at((i + 1) % SPEEDS.size());
}

int PlaybackEngine::interval_ms(double fps, double speed)
{
    const double per_second = fps * speed;
    if (!(per_second > 0))
        return MIN_INTERVAL_MS;
    return std::max(MIN_INTERVAL_MS, int(1000.0 / per_second));
}

int PlaybackEngine::frames_to_skip(double speed)
{
    return std::max(0, int(speed) - 1);
}

PlaybackEngine::PlaybackEngine() = default;
PlaybackEngine::~PlaybackEngine() = default;

bool PlaybackEngine::open(const QString &path)
{
    release();
    is_playing_ = false;
    cap_ = std::make_unique<cv::VideoCapture>();
    try {
        cap_->open(path.toStdString(), cv::CAP_FFMPEG);
    } catch (const cv::Exception &) {
        // A capture that gives no frames, as for any file that cannot be opened.
    }
    const bool opened = cap_->isOpened();
    const double reported_fps = opened ? cap_->get(cv::CAP_PROP_FPS) : 0.0;
    video_fps_ = reported_fps > 0 ? reported_fps : DEFAULT_FPS;
    const double count = opened ? cap_->get(cv::CAP_PROP_FRAME_COUNT) : 0.0;
    frame_count_ = count > 0 ? count : 0.0;
    crop_start_ = 0.0;
    crop_end_ = video_fps_ > 0 ? frame_count_ / video_fps_ : 0.0;
    displayed_frames_ = 0;
    return opened;
}

void PlaybackEngine::release()
{
    recent_.clear();
    kept_.clear();
    frame_.release();
    display_.release();
    position_ = 0.0;
    next_index_ = 0.0;
    if (cap_) {
        try {
            cap_->release();
        } catch (const cv::Exception &) { }
        cap_.reset();
    }
    is_playing_ = false;
}

double PlaybackEngine::case_length() const
{
    return std::max(0.0, crop_end_ - crop_start_);
}

double PlaybackEngine::capture_next() const
{
    return cap_->get(cv::CAP_PROP_POS_FRAMES);
}

bool PlaybackEngine::read_main(FrameCache &into)
{
    const FrameCache::Entry *decoded = decode_next(into);
    if (decoded)
        show_cached(*decoded);
    return decoded != nullptr;
}

const FrameCache::Entry *PlaybackEngine::decode_next(FrameCache &into)
{
    FrameCache::Entry &slot = into.slot_to_fill(frame_.data, display_.data);
    try {
        if (!cap_->read(slot.image) || slot.image.empty())
            return nullptr;
    } catch (const cv::Exception &) {
        return nullptr;
    }
    // Right after a read the capture reports the frame just decoded, except for the last
    // frames of a file, drained from the decoder without a time stamp: it says 0 for them.
    const double index = capture_next() - 1.0;
    double seconds = cap_->get(cv::CAP_PROP_POS_MSEC) / 1000.0;
    if (seconds <= 0.0 && index > 0.0)
        seconds = index / fps();
    into.store(slot, index, seconds);
    return &slot;
}

void PlaybackEngine::show_cached(const FrameCache::Entry &entry)
{
    frame_ = entry.image;
    display_ = frame_;
    position_ = entry.seconds;
    next_index_ = entry.index + 1.0;
}

const FrameCache::Entry *PlaybackEngine::find_decoded(double index)
{
    if (const FrameCache::Entry *kept = kept_.find(index))
        return kept;
    return recent_.find(index);
}

bool PlaybackEngine::show_index(double index, FrameCache &into)
{
    try {
        double next = capture_next();
        if (index < next) {
            // Behind the capture (after stepping back): a kept frame, or else a seek.
            if (const FrameCache::Entry *kept = find_decoded(index)) {
                show_cached(*kept);
                return true;
            }
            cap_->set(cv::CAP_PROP_POS_FRAMES, index);
        } else {
            for (; next < index; ++next)
                if (!cap_->grab())
                    return false;
        }
    } catch (const cv::Exception &) {
        return false;
    }
    return read_main(into);
}

// After a seek the capture is left where the read left it, just past the frame on screen, and
// the next index is that frame's + 1: setting it back to the frame's own time would make the
// next step or tick show the same frame again (and a step back skip one), and would cost a
// second seek.
bool PlaybackEngine::seek_read(double seconds)
{
    if (!cap_)
        return false;
    try {
        cap_->set(cv::CAP_PROP_POS_MSEC, seconds * 1000.0);
        return read_main(recent_);
    } catch (const cv::Exception &) {
        return false;
    }
}

bool PlaybackEngine::scrub_read(double seconds)
{
    if (!cap_)
        return false;
    try {
        cap_->set(cv::CAP_PROP_POS_MSEC, seconds * 1000.0);
        const double comp_ms = (comp_case_start_ + (seconds - crop_start_)) * 1000.0;
        if (comp_)
            comp_->set(cv::CAP_PROP_POS_MSEC, comp_ms);
        // Both captures stay just past the frames shown, so that playing on continues with
        // the next frame of each, side by side as before.
        const bool ok = read_main(recent_);
        if (ok && comp_)
            join_comparison(0);
        return ok;
    } catch (const cv::Exception &) {
        return false;
    }
}

bool PlaybackEngine::read_case_start()
{
    if (!cap_)
        return false;
    try {
        cap_->set(cv::CAP_PROP_POS_MSEC, crop_start_ * 1000.0);
        if (comp_)
            comp_->set(cv::CAP_PROP_POS_MSEC, comp_case_start_ * 1000.0);
        const bool ok = read_main(recent_);
        if (ok && comp_)
            join_comparison(0);
        return ok;
    } catch (const cv::Exception &) {
        return false;
    }
}

PlaybackEngine::Tick PlaybackEngine::tick()
{
    if (!cap_ || !is_playing_)
        return {};
    const int skip = frames_to_skip(speed_);
    // Skipped frames are only grabbed; after steps back they come from the frame cache.
    if (!show_index(next_index_ + skip, recent_)) {
        is_playing_ = false;
        return {TickStatus::EndOfFile, 0.0};
    }
    ++displayed_frames_;
    if (comp_)
        join_comparison(skip);
    const double p = position_;
    if (p > crop_end_) {
        is_playing_ = false;
        return {TickStatus::PastCropEnd, p};
    }
    return {TickStatus::Frame, p};
}

bool PlaybackEngine::step_forward()
{
    if (!cap_)
        return false;
    const double i = next_index_;
    if (i > std::nearbyint(crop_end_ * fps()))
        return false;
    return show_index(i, kept_);
}

bool PlaybackEngine::step_backward()
{
    if (!cap_)
        return false;
    const double first_allowed = std::nearbyint(crop_start_ * fps());
    const double target = std::max(first_allowed, next_index_ - 2);
    if (const FrameCache::Entry *kept = find_decoded(target)) {
        show_cached(*kept);
        return true;
    }
    // Reaching the frame means decoding forward from the keyframe before it anyway: keep the
    // frames leading up to it on the way, so that the next steps back are instant.
    const double first = std::max({0.0, first_allowed, target - double(kept_.capacity()) + 2});
    try {
        cap_->set(cv::CAP_PROP_POS_FRAMES, first);
    } catch (const cv::Exception &) {
        return false;
    }
    // The frame on screen stays (and its buffer untouched) until the target is decoded, so a
    // failing read leaves the picture, the position and the next index as they were; the
    // capture's own position does not matter to the next operation. Bounded, in case the
    // capture lands elsewhere than asked.
    const FrameCache::Entry *decoded = nullptr;
    for (double reads = 0; reads <= target - first; ++reads) {
        decoded = decode_next(kept_); // a later call may move earlier entries: keep only this
        if (!decoded)
            return false;
        if (decoded->index >= target)
            break;
    }
    show_cached(*decoded);
    return true;
}

bool PlaybackEngine::open_comparison(const QString &path, double case_start)
{
    close_comparison();
    auto comp = std::make_unique<cv::VideoCapture>();
    try {
        if (!comp->open(path.toStdString(), cv::CAP_FFMPEG) || !comp->isOpened())
            return false;
        comp->set(cv::CAP_PROP_POS_MSEC, case_start * 1000.0);
    } catch (const cv::Exception &) {
        return false;
    }
    comp_ = std::move(comp);
    comp_case_start_ = case_start;
    return true;
}

void PlaybackEngine::close_comparison()
{
    if (comp_) {
        try {
            comp_->release();
        } catch (const cv::Exception &) { }
        comp_.reset();
    }
    comp_case_start_ = 0.0;
}

bool PlaybackEngine::join_comparison(int skip)
{
    try {
        for (int i = 0; i < skip; ++i)
            if (!comp_->grab())
                return false;
        if (!comp_->read(comp_frame_) || comp_frame_.empty())
            return false;
    } catch (const cv::Exception &) {
        return false;
    }
    display_ = join_side_by_side(frame_, comp_frame_);
    return true;
}

cv::Mat join_side_by_side(const cv::Mat &left, const cv::Mat &right)
{
    if (right.empty() || left.empty())
        return left;
    cv::Mat scaled = right;
    if (right.rows != left.rows) {
        const int width = int(double(right.cols) * left.rows / right.rows);
        cv::resize(right, scaled, cv::Size(std::max(1, width), left.rows), 0, 0, cv::INTER_LINEAR);
    }
    cv::Mat joined;
    cv::hconcat(left, scaled, joined);
    return joined;
}

} // namespace tvm
