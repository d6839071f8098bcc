#include "frame_prefetcher.h"

#include <algorithm>
#include <limits>

namespace tvm {

namespace {
// Stamps of one file computed by two decoders agree exactly; this only absorbs rounding.
constexpr double SLACK = 1e-6;
// As the engine's seeks: frames this close before the stretch are all decoded, so that the
// frames the decoder holds back when leaving out ends are in hand before the stretch begins.
constexpr double EXACT_TAIL_SECONDS = 0.5;
constexpr int EXACT_TAIL_SPARE_FRAMES = 8;
} // namespace

FramePrefetcher::FramePrefetcher()
    : worker_([this] { run(); })
{ }

FramePrefetcher::~FramePrefetcher()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        ++generation_;
    }
    changed_.notify_all();
    worker_.join();
}

void FramePrefetcher::set_file(const QString &path)
{
    std::unique_lock lock(mutex_);
    ++generation_;
    pending_ = false;
    changed_.wait(lock, [this] { return !busy_; });
    given_.clear();
    path_ = path;
}

void FramePrefetcher::start(double from, double to)
{
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        stretch_ = {from, to};
        pending_ = true;
        // Until the worker takes the stretch up, what the one before reached says nothing.
        reached_ = -std::numeric_limits<double>::infinity();
    }
    changed_.notify_all();
}

void FramePrefetcher::stop()
{
    const std::lock_guard lock(mutex_);
    ++generation_;
    pending_ = false;
}

std::vector<FramePrefetcher::Frame> FramePrefetcher::take()
{
    const std::lock_guard lock(mutex_);
    std::vector<Frame> frames = std::move(given_);
    given_.clear();
    return frames;
}

bool FramePrefetcher::covers(double seconds) const
{
    const std::lock_guard lock(mutex_);
    return (pending_ || busy_) && seconds >= stretch_.from - SLACK
        && seconds <= stretch_.to + SLACK;
}

void FramePrefetcher::wait_for(double seconds)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !(pending_ || busy_) || reached_ >= seconds - SLACK; });
}

bool FramePrefetcher::wanted(unsigned generation) const
{
    const std::lock_guard lock(mutex_);
    return generation == generation_ && !quit_;
}

void FramePrefetcher::run()
{
    while (true) {
        Stretch stretch;
        unsigned generation = 0;
        QString path;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || pending_; });
            if (quit_)
                return;
            stretch = stretch_;
            generation = generation_;
            path = path_;
            pending_ = false;
            busy_ = true;
            reached_ = -std::numeric_limits<double>::infinity();
        }
        if (opened_ != path) {
            decoder_.close();
            opened_.clear();
            if (!path.isEmpty() && decoder_.open(path))
                opened_ = path;
        }
        if (!opened_.isEmpty())
            decode(stretch, generation);
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
            more = pending_;
        }
        changed_.notify_all();
        // An idle decoder would keep the memory of every picture it gave until closed (its
        // pool takes them back as the store lets them go): closed between stretches.
        if (!more) {
            decoder_.close();
            opened_.clear();
        }
    }
}

bool FramePrefetcher::seek_before(double seconds, Frame &first)
{
    // A keyframe found by its decoding time may still be shown after the time asked for
    // (B-frames): further back until the first frame is not later.
    const std::int64_t target = decoder_.pts_of(seconds);
    const std::int64_t second
        = std::max<std::int64_t>(1, decoder_.pts_of(1.0) - decoder_.pts_of(0.0));
    std::int64_t margin = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        const std::int64_t at = target - margin;
        const bool from_start = decoder_.seconds_of(at) <= 0.0;
        if (!decoder_.seek(from_start ? decoder_.pts_of(0.0) : at) || !decoder_.next(first))
            return false;
        if (from_start || first.pts <= target)
            return true;
        margin = margin == 0 ? second : margin * 2;
    }
    return false;
}

void FramePrefetcher::decode(const Stretch &stretch, unsigned generation)
{
    Frame frame;
    if (!seek_before(stretch.from, frame))
        return;
    const double fps = decoder_.fps() > 0 ? decoder_.fps() : 30.0;
    const double exact_from = stretch.from
        - std::max(EXACT_TAIL_SECONDS, (decoder_.threads() + EXACT_TAIL_SPARE_FRAMES) / fps);
    bool skipping = frame.seconds < exact_from;
    decoder_.set_skip_nonref(skipping);
    while (frame.seconds <= stretch.to + SLACK) {
        if (frame.seconds >= stretch.from - SLACK) {
            const std::lock_guard lock(mutex_);
            if (generation != generation_ || quit_)
                break;
            reached_ = frame.seconds;
            given_.push_back(std::move(frame));
            changed_.notify_all();
        } else if (!wanted(generation)) {
            break;
        }
        if (!decoder_.next(frame))
            break;
        if (skipping && frame.seconds >= exact_from) {
            skipping = false;
            decoder_.set_skip_nonref(false);
        }
    }
    decoder_.set_skip_nonref(false);
}

} // namespace tvm
