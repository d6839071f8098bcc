#pragma once

#include <QImage>
#include <QSize>

struct AVFrame;
struct SwsContext;

namespace tvm {

// Makes the picture of a label from a decoder picture: scaled, bilinear, and converted into
// the image format a pixmap takes without converting (32-bit RGB). For 8-bit 4:2:0 and 4:2:2
// pictures at an even size it scales the planes first and converts the scaled planes with
// libswscale's vector converter, which takes half the time of the one-pass scaler; the chroma
// is interpolated the same way, so the two give the same picture to rounding. Other pictures
// go through the one-pass scaler. Used by one thread at a time.
class FrameScaler final
{
public:
    FrameScaler() = default;
    ~FrameScaler();
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // `picture` (progressive) scaled to `size`; a null image on failure.
    QImage to_image(const AVFrame *picture, QSize size);

private:
    QImage two_pass(const AVFrame *picture, QSize size);
    QImage one_pass(const AVFrame *picture, QSize size);
    // A picture given before that no one holds any more, else a new one: a new picture of a
    // few megabytes costs the system's zeroing of its pages, every frame. `padded` rows are
    // rounded up to whole blocks of the vector converter.
    QImage picture(QSize size, QImage::Format format, bool padded);

    QImage recent_[2];
    int turn_ = 0;

    SwsContext *planes_ = nullptr; // scales into middle_ (4:2:2)
    SwsContext *rgb_ = nullptr; // converts middle_ unscaled
    SwsContext *direct_ = nullptr;
    AVFrame *middle_ = nullptr;
};

// Sets the picture's own colour matrix and range on a conversion to RGB. High-definition
// pictures without a stated matrix are BT.709, as players assume.
void set_colour_details(SwsContext *sws, const AVFrame *picture);

} // namespace tvm
