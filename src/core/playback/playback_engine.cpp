#include "playback_engine.h"

#include "frame_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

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

namespace {
// Slack for a time rounded to whole milliseconds (the seek slider's unit).
constexpr double SEEK_SLACK = 0.001;
// How far ahead of the decoder a frame may lie and still be reached by decoding on rather
// than by a seek (which decodes from the keyframe before it anyway).
constexpr double DECODE_ON_LIMIT = 2.0;
// On the way to a seek target, every frame this close before it is decoded: the steps back
// from the target then find their frames kept and linked. Frame threads hold packets back,
// so the span also covers what the decoder has in flight when skipping ends.
constexpr double EXACT_TAIL_SECONDS = 0.5;
constexpr int EXACT_TAIL_SPARE_FRAMES = 8;
// What the store keeps while playback decodes as fast as it can (no clock, or behind it): a
// few frames, whose memory stays in the processor's cache as the decoder writes the next ones
// into it (a budget's worth, written once per frame, costs a sixth of the decoding time on
// 1080p). Keeping up with the clock, it keeps its budget: steps back after a pause find
// their frames at once.
constexpr std::size_t PLAYING_CAP_BYTES = std::size_t(16) << 20;
// The most the background decode goes back from the frame on screen.
constexpr double PREFETCH_MAX_SECONDS = 4.0;
} // namespace

PlaybackEngine::PlaybackEngine()
{
    picture_thread_.setMaxThreadCount(1);
}

PlaybackEngine::~PlaybackEngine() = default;

PlaybackEngine::Clock PlaybackEngine::steady_clock()
{
    return [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

bool PlaybackEngine::open(const QString &path)
{
    release();
    has_capture_ = true; // even a file that cannot be read: a capture without frames
    const bool opened = video_.open(path);
    prefetch_.set_file(opened ? path : QString());
    const double reported_fps = opened ? video_.fps() : 0.0;
    video_fps_ = reported_fps > 0 ? reported_fps : DEFAULT_FPS;
    frame_count_ = opened ? std::max(0.0, video_.frame_count()) : 0.0;
    crop_start_ = 0.0;
    crop_end_ = video_fps_ > 0 ? frame_count_ / video_fps_ : 0.0;
    displayed_frames_ = 0;
    return opened;
}

void PlaybackEngine::release()
{
    prefetch_.set_file(QString());
    store_.clear();
    video_.close();
    has_capture_ = false;
    frame_.release();
    display_.release();
    buffers_[0].release();
    buffers_[1].release();
    position_ = 0.0;
    next_index_ = 0.0;
    shown_pts_ = NO_PTS;
    shown_exact_ = true;
    converted_ = true;
    joined_ = false;
    is_playing_ = false;
    paced_ = false;
    fast_ = drop_ = false;
}

double PlaybackEngine::case_length() const
{
    return std::max(0.0, crop_end_ - crop_start_);
}

void PlaybackEngine::set_playing(bool playing)
{
    const bool was_playing = is_playing_;
    is_playing_ = playing;
    paced_ = false;
    if (playing) {
        // The background decode would take the cores playback needs.
        prefetch_.stop();
        (void)prefetch_.take();
        update_cap();
        return;
    }
    set_fast(false, false);
    update_cap();
    if (was_playing)
        prefetch_before();
}

void PlaybackEngine::update_cap()
{
    // Without a clock every tick is wanted at once; with one, only decoding behind it.
    const bool capped = is_playing_ && (!clock_ || fast_);
    store_.set_cap(capped ? PLAYING_CAP_BYTES : DecodedFrameStore::NO_CAP, shown_pts_);
}

void PlaybackEngine::collect()
{
    for (Frame &frame : prefetch_.take())
        store_.put(std::move(frame), shown_pts_);
}

void PlaybackEngine::prefetch_before()
{
    if (is_playing_ || !video_.is_open())
        return;
    collect();
    const Frame *shown = store_.find(shown_pts_);
    if (!shown || shown->bytes() == 0)
        return;
    const double frames = 0.75 * double(store_.budget()) / double(shown->bytes());
    const double window = std::min(PREFETCH_MAX_SECONDS, frames / fps());
    const double from = std::max(0.0, std::min(shown->seconds, crop_start_) - half_frame());
    const double wanted = std::max(from, shown->seconds - window);
    // The frames kept and linked back from the one on screen need no decoding; a short run of
    // them is not worth a stretch yet.
    const Frame *earliest = shown;
    while (earliest->previous != NO_PTS && earliest->seconds > wanted) {
        const Frame *before = store_.find(earliest->previous);
        if (!before)
            break;
        earliest = before;
    }
    if (earliest->seconds <= wanted || earliest->seconds <= from
        || earliest->seconds < shown->seconds - window / 2)
        return;
    if (prefetch_.covers(earliest->seconds))
        return;
    // Through the earliest kept frame, so that it learns its neighbour before it.
    prefetch_.start(wanted, earliest->seconds);
}

void PlaybackEngine::set_speed(double factor)
{
    speed_ = factor;
    paced_ = false;
}

void PlaybackEngine::set_fast(bool fast, bool drop)
{
    if (fast == fast_ && drop == drop_)
        return;
    fast_ = fast;
    drop_ = drop;
    video_.set_fast(fast, drop);
    update_cap();
}

const PlaybackEngine::Frame *PlaybackEngine::decode_next()
{
    Frame frame;
    if (!video_.next(frame))
        return nullptr;
    return &store_.put(std::move(frame), shown_pts_);
}

const PlaybackEngine::Frame *PlaybackEngine::seek_before(std::int64_t pts)
{
    // A keyframe found by its decoding time may still be shown after `pts` (B-frames): seek
    // further back until the first frame decoded is not later than asked.
    const std::int64_t second = std::max<std::int64_t>(1, video_.pts_of(1.0) - video_.pts_of(0.0));
    std::int64_t margin = 0;
    while (true) {
        const std::int64_t target = pts == NO_PTS ? NO_PTS : pts - margin;
        const bool from_start = target == NO_PTS || video_.seconds_of(target) <= 0.0;
        if (!video_.seek(from_start ? video_.pts_of(0.0) : target))
            return nullptr;
        const Frame *first = decode_next();
        if (!first || from_start || first->pts <= pts)
            return first;
        margin = margin == 0 ? second : margin * 2;
    }
}

bool PlaybackEngine::decode_through(std::int64_t pts)
{
    const std::int64_t last = video_.last_pts();
    const bool decode_on = last != NO_PTS && last <= pts
        && video_.seconds_of(pts) - video_.seconds_of(last) < DECODE_ON_LIMIT;
    if (!decode_on && !seek_before(pts))
        return false;
    while (video_.last_pts() < pts)
        if (!decode_next())
            return false;
    return video_.last_pts() == pts;
}

const PlaybackEngine::Frame *PlaybackEngine::successor(std::int64_t pts)
{
    if (pts == NO_PTS)
        return seek_before(NO_PTS);
    if (const Frame *kept = store_.after(pts))
        return kept;
    // Playing behind the clock, the decoder may have dropped the frames in between.
    if (drop_ && video_.last_pts() > pts)
        if (const Frame *first = store_.first_after(pts); first && first->pts == video_.last_pts())
            return first;
    if (video_.last_pts() != pts && !decode_through(pts))
        return nullptr;
    return decode_next();
}

const PlaybackEngine::Frame *PlaybackEngine::predecessor(std::int64_t pts)
{
    collect();
    const Frame *self = store_.find(pts);
    if (self && self->previous != NO_PTS)
        if (const Frame *kept = store_.find(self->previous))
            return kept;
    // The background decode under way brings it: wait for it rather than decode it twice.
    if (const double seconds = video_.seconds_of(pts); prefetch_.covers(seconds)) {
        prefetch_.wait_for(seconds);
        collect();
        self = store_.find(pts);
        if (self && self->previous != NO_PTS)
            if (const Frame *kept = store_.find(self->previous))
                return kept;
    }
    // Decode from the keyframe before it: the frames on the way stay in the store, so the
    // next steps back find theirs there.
    const Frame *first = seek_before(pts - 1);
    if (!first)
        return nullptr;
    if (first->pts >= pts)
        return first->pts == pts ? first : nullptr; // the file's first frame: none before
    const Frame *after = nullptr;
    const bool reached = decode_until(first->pts, pts, true, &after) == pts;
    self = reached ? store_.find(pts) : nullptr;
    if (!self || self->previous == NO_PTS) {
        // A frame just before it was left out: the way again, every frame decoded.
        if (!seek_before(pts - 1) || decode_until(video_.last_pts(), pts, false, &after) != pts)
            return nullptr;
        self = store_.find(pts);
    }
    return self && self->previous != NO_PTS ? store_.find(self->previous) : nullptr;
}

std::int64_t PlaybackEngine::decode_until(std::int64_t from, std::int64_t target, bool skip,
                                          const Frame **after)
{
    const double tail
        = std::max(EXACT_TAIL_SECONDS, (video_.threads() + EXACT_TAIL_SPARE_FRAMES) / fps());
    const double exact_from = video_.seconds_of(target) - tail;
    bool skipping = skip && !drop_ && video_.seconds_of(from) < exact_from;
    video_.set_skip_nonref(skipping);
    std::int64_t best = from;
    const Frame *next = nullptr;
    while ((next = decode_next()) && next->pts <= target) {
        best = next->pts;
        if (skipping && next->seconds >= exact_from) {
            skipping = false;
            video_.set_skip_nonref(false);
        }
    }
    video_.set_skip_nonref(false);
    *after = next;
    return best;
}

const PlaybackEngine::Frame *PlaybackEngine::frame_at(double seconds)
{
    if (!video_.is_open())
        return nullptr;
    const double at = seconds + SEEK_SLACK;
    const std::int64_t target = video_.pts_of(at);
    // A kept frame serves when its neighbours are at hand as well: one passed on the way to an
    // earlier seek target (frames left out around it) would make the first step from it decode
    // its whole group again.
    if (const Frame *kept = store_.covering(target, at)) {
        const std::int64_t pts = kept->pts;
        const bool before = kept->previous != NO_PTS && store_.find(kept->previous);
        const bool after = video_.last_pts() == pts || store_.after(pts);
        if (before && after)
            return store_.find(pts);
    }
    const std::int64_t last = video_.last_pts();
    std::int64_t best = NO_PTS;
    bool seeking = false;
    if (last != NO_PTS && last <= target && at - video_.seconds_of(last) < DECODE_ON_LIMIT
        && !video_.at_end()) {
        best = last;
    } else {
        seeking = true;
        const Frame *first = seek_before(target);
        if (!first)
            return nullptr;
        if (first->pts > target)
            return first; // before the first frame: the first frame
        best = first->pts;
    }
    const Frame *after = nullptr;
    if (seeking) {
        const std::int64_t from = best;
        best = decode_until(from, target, true, &after);
        // A frame left out just before the target would show the wrong picture: decode
        // exactly when the frame found and the one after it are not known neighbours.
        const bool linked = after ? after->previous == best : !video_.skipped_after(best);
        if (best != NO_PTS && !linked) {
            if (!seek_before(target))
                return nullptr;
            best = decode_until(video_.last_pts(), target, false, &after);
        }
        if (best == NO_PTS)
            return nullptr;
    } else {
        while ((after = decode_next()) && after->pts <= target)
            best = after->pts;
    }
    const Frame *found = store_.find(best);
    if (!found)
        return nullptr;
    // Past the end of the last frame there is no frame to show.
    if (!after && found->duration > 0 && at >= found->seconds + found->duration)
        return nullptr;
    return found;
}

void PlaybackEngine::show(const Frame &frame)
{
    // The store keeps the frame on screen (it is pinned), so converting it can wait until a
    // picture is asked for.
    shown_pts_ = frame.pts;
    shown_exact_ = frame.exact;
    converted_ = false;
    joined_ = false;
    position_ = frame.seconds;
    next_index_ = std::nearbyint(frame.seconds * fps()) + 1.0;
}

void PlaybackEngine::materialize()
{
    if (converted_)
        return;
    converted_ = true;
    const Frame *frame = store_.find(shown_pts_);
    if (!frame)
        return; // keeps the last picture converted
    // Convert into the buffer not on screen, unless someone still holds it.
    cv::Mat &buffer = buffers_[0].data == frame_.data ? buffers_[1] : buffers_[0];
    if (buffer.u && buffer.u->refcount > 1)
        buffer = cv::Mat();
    video_.to_bgr(*frame, buffer);
    frame_ = buffer;
    display_ = joined_ ? join_side_by_side(frame_, comp_frame_) : frame_;
}

const cv::Mat &PlaybackEngine::display_frame()
{
    materialize();
    return display_;
}

QImage PlaybackEngine::display_image(QSize label_size)
{
    if (!joined_ && shown_pts_ != NO_PTS && !video_.interlaced())
        if (const Frame *frame = store_.find(shown_pts_);
            frame && !frame->size().isEmpty() && !frame->interlaced()) {
            const QSize size = scaled_frame_size(frame->size(), label_size);
            // The job holds its own reference to the picture: the store may drop the frame.
            auto job = std::make_shared<std::packaged_task<QImage()>>(
                [this, shared = std::make_shared<Frame>(frame->share()), size] {
                    return scaler_.to_image(shared->picture, size);
                });
            std::future<QImage> picture = job->get_future();
            picture_thread_.start([job] { (*job)(); });
            if (is_playing_)
                decode_ahead();
            QImage image = picture.get();
            if (!image.isNull())
                return image;
        }
    return frame_to_image(display_frame(), label_size);
}

void PlaybackEngine::decode_ahead()
{
    if (shown_pts_ == NO_PTS || video_.last_pts() != shown_pts_ || video_.at_end()
        || store_.after(shown_pts_))
        return;
    decode_next();
}

bool PlaybackEngine::show_at(double seconds)
{
    set_fast(false, false);
    prefetch_.stop(); // its cores go to this seek; a new stretch starts where it lands
    collect();
    store_.drop_inexact(shown_pts_);
    const Frame *frame = frame_at(seconds);
    if (!frame)
        return false;
    show(*frame);
    prefetch_before();
    return true;
}

bool PlaybackEngine::refresh_exact()
{
    if (shown_pts_ == NO_PTS || shown_exact_ || is_playing_)
        return false;
    materialize(); // the picture stays if the exact frame cannot be had
    set_fast(false, false);
    store_.drop_inexact(NO_PTS);
    const std::int64_t pts = shown_pts_;
    if (!decode_through(pts))
        return false;
    if (const Frame *exact = store_.find(pts)) {
        const bool joined = joined_;
        show(*exact);
        joined_ = joined || (comp_ && !comp_frame_.empty());
        return true;
    }
    return false;
}

// After a seek the decoder is left where the read left it, just past the frame on screen, and
// the next frame shown by a step or tick is the one after it.
bool PlaybackEngine::seek_read(double seconds)
{
    if (!has_capture_)
        return false;
    return show_at(seconds);
}

bool PlaybackEngine::scrub_read(double seconds)
{
    if (!has_capture_)
        return false;
    try {
        const double comp_ms = (comp_case_start_ + (seconds - crop_start_)) * 1000.0;
        if (comp_)
            comp_->set(cv::CAP_PROP_POS_MSEC, comp_ms);
    } catch (const cv::Exception &) {
        return false;
    }
    // Both videos stay just past the frames shown, so that playing on continues with the
    // next frame of each, side by side as before.
    const bool ok = show_at(seconds);
    if (ok && comp_)
        join_comparison(0);
    return ok;
}

bool PlaybackEngine::read_case_start()
{
    if (!has_capture_)
        return false;
    try {
        if (comp_)
            comp_->set(cv::CAP_PROP_POS_MSEC, comp_case_start_ * 1000.0);
    } catch (const cv::Exception &) {
        return false;
    }
    const bool ok = show_at(crop_start_);
    if (ok && comp_)
        join_comparison(0);
    return ok;
}

const PlaybackEngine::Frame *PlaybackEngine::paced_next()
{
    const double now = clock_();
    const Frame *next = successor(shown_pts_);
    if (!next)
        return nullptr;
    if (!paced_) {
        // The clock starts with the first frame of this run.
        paced_ = true;
        pace_origin_clock_ = now;
        pace_origin_position_ = next->seconds;
        return next;
    }
    const double due = pace_origin_position_ + (now - pace_origin_clock_) * speed_;
    const double frame = 1.0 / fps();
    // The timer may fire a little early (its interval is rounded down): wait for the frame.
    if (next->seconds > due + 0.25 * frame)
        return store_.find(shown_pts_);
    // Behind the clock: skip the loop filter of frames no other frame needs, and further
    // behind, do not decode those frames at all; back on time, decode everything again.
    const double behind = due - next->seconds;
    if (behind > 4 * frame)
        set_fast(true, true);
    else if (behind > frame)
        set_fast(true, drop_);
    else if (behind <= 0)
        set_fast(false, false);
    // The frames the clock has passed are decoded (later ones need them) but not shown.
    while (true) {
        const std::int64_t pts = next->pts;
        const Frame *later = successor(pts);
        if (!later || later->seconds > due) {
            // Keep what comes next; `next` may have been moved out by then: look it up.
            return store_.find(pts);
        }
        next = later;
    }
}

PlaybackEngine::Tick PlaybackEngine::tick()
{
    if (!has_capture_ || !is_playing_)
        return {};
    const int skip = frames_to_skip(speed_);
    const Frame *next = nullptr;
    if (clock_ && speed_ >= 1.0) {
        next = paced_next();
    } else {
        set_fast(false, false);
        next = successor(shown_pts_);
        for (int i = 0; next && i < skip; ++i)
            next = successor(next->pts);
    }
    if (!next) {
        is_playing_ = false;
        set_fast(false, false);
        return {TickStatus::EndOfFile, 0.0};
    }
    if (next->pts == shown_pts_)
        return {TickStatus::Idle, position_}; // the clock has not reached the next frame yet
    const double before = position_;
    show(*next);
    ++displayed_frames_;
    if (comp_) {
        const int passed = clock_ && speed_ >= 1.0
            ? std::max(0, int(std::lround((position_ - before) * fps())) - 1)
            : skip;
        join_comparison(passed);
    }
    const double p = position_;
    if (p > crop_end_) {
        is_playing_ = false;
        set_fast(false, false);
        return {TickStatus::PastCropEnd, p};
    }
    return {TickStatus::Frame, p};
}

bool PlaybackEngine::step_forward()
{
    if (!has_capture_ || !video_.is_open())
        return false;
    set_fast(false, false);
    collect();
    store_.drop_inexact(shown_pts_);
    const Frame *next = successor(shown_pts_);
    if (!next || next->seconds > crop_end_ + half_frame())
        return false;
    show(*next);
    return true;
}

bool PlaybackEngine::step_backward()
{
    if (!has_capture_ || !video_.is_open())
        return false;
    set_fast(false, false);
    store_.drop_inexact(shown_pts_);
    if (shown_pts_ == NO_PTS)
        return show_at(crop_start_);
    const Frame *before = predecessor(shown_pts_);
    if (!before)
        return false;
    // Never before the trim start: the frame at the start instead.
    if (before->seconds < crop_start_ - half_frame())
        return show_at(crop_start_);
    show(*before);
    prefetch_before(); // the next steps back find their frames decoded meanwhile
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
    joined_ = true;
    if (converted_)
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
