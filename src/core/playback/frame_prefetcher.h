#pragma once

#include "video_decoder.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tvm {

// Decodes a stretch of the main video in the background, with a decoder and a thread of its
// own: the frames before the one on screen after a pause or a seek, so that the steps back
// from it find their frames kept instead of decoding a whole group of pictures first. Every
// frame of the stretch is decoded exactly, each knowing its neighbour before it; on the way
// from the keyframe, frames no other frame refers to are left out until shortly before the
// stretch. The engine takes the frames on its own thread. A new stretch, stop() or another
// file ends the one under way between two frames.
class FramePrefetcher final
{
public:
    using Frame = VideoDecoder::Frame;

    FramePrefetcher();
    ~FramePrefetcher();
    FramePrefetcher(const FramePrefetcher &) = delete;
    FramePrefetcher &operator=(const FramePrefetcher &) = delete;

    // The file to decode from (empty: none); waits for the stretch under way to end and drops
    // its frames, so that no frame of the file before is ever taken.
    void set_file(const QString &path);
    // Decodes the frames stamped from `from` through `to` (seconds on the file's time line),
    // in place of any stretch under way.
    void start(double from, double to);
    // Ends the stretch under way (the frames it gave stay to be taken).
    void stop();
    // The frames given so far, in the order decoded.
    std::vector<Frame> take();
    // Whether the stretch under way will still give the frame at `seconds`.
    bool covers(double seconds) const;
    // Waits until the stretch under way has given its frames up to `seconds` or has ended.
    void wait_for(double seconds);

private:
    struct Stretch
    {
        double from = 0.0;
        double to = 0.0;
    };
    void run();
    void decode(const Stretch &stretch, unsigned generation);
    // Seeks so that the first frame is at or before `seconds`; gives it (false when none).
    bool seek_before(double seconds, Frame &first);
    bool wanted(unsigned generation) const;

    VideoDecoder decoder_; // on the worker thread only
    QString opened_; // the file decoder_ has open (worker thread)

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QString path_;
    Stretch stretch_;
    unsigned generation_ = 0; // counts stretches asked for and stops
    bool pending_ = false; // a stretch waits for the worker
    bool busy_ = false; // the worker decodes a stretch
    double reached_ = 0.0; // the stamp of the last frame the stretch under way gave
    bool quit_ = false;
    std::vector<Frame> given_;
    std::thread worker_; // started last
};

} // namespace tvm
