/*
 * Turns a decoder picture into a QImage of the size asked for through libswscale. Limited-range
 * 8-bit planar pictures scaled to an even size go through an intermediate 4:2:2 frame and are then
 * converted to RGB; the rest, and those where that route fails, are scaled and converted in one
 * call. Both routes set the colour details from the source picture and write into images from a
 * pool of two. The conversion contexts and the intermediate frame are kept between calls, so calls
 * must not overlap.
 */
#include "frame_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

namespace tvm {

namespace {
// The vector converter writes whole blocks of 16 pixels: the rows of its picture are padded
// to that width, and the image shows only the pixels asked for.
constexpr int CONVERTER_BLOCK = 16;

// B, G, R, 0xff in memory is QImage's RGB32 on little-endian machines.
constexpr bool LITTLE_ENDIAN_RGB32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

// The pixels of a picture from FrameScaler::picture, shared only with the scaler's own note
// of it: written in place (bits() would copy them first).
std::uint8_t *writable(const QImage &image)
{
    return const_cast<std::uint8_t *>(image.constBits());
}

bool limited_8bit_yuv(const AVFrame *f)
{
    // An unspecified range counts as limited here; only a picture marked full range is turned
    // away.
    return (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUV422P)
        && f->color_range != AVCOL_RANGE_JPEG;
}
} // namespace

void set_colour_details(SwsContext *sws, const AVFrame *f)
{
    int space = f->colorspace;
    // Without a stated matrix the height decides: 720 rows give BT.709, 576 rows BT.470BG.
    if (space == AVCOL_SPC_UNSPECIFIED)
        space = f->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    const int full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P
        || f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    const int *coefficients = sws_getCoefficients(space);
    // The RGB side is full range (1), with brightness 0 and contrast and saturation at 1.0, which
    // is 1 << 16 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
}

FrameScaler::~FrameScaler()
{
    sws_freeContext(planes_);
    sws_freeContext(rgb_);
    sws_freeContext(direct_);
    av_frame_free(&middle_);
}

QImage FrameScaler::to_image(const AVFrame *f, QSize size)
{
    if (!f || f->width <= 0 || f->height <= 0 || size.width() <= 0 || size.height() <= 0)
        return {};
    // At the picture's own size there is nothing to scale: the one pass converts directly.
    const bool scaled = size != QSize(f->width, f->height);
    if (LITTLE_ENDIAN_RGB32 && scaled && limited_8bit_yuv(f) && size.width() % 2 == 0
        && size.height() % 2 == 0) {
        QImage image = two_pass(f, size);
        if (!image.isNull())
            return image;
    }
    return one_pass(f, size);
}

QImage FrameScaler::two_pass(const AVFrame *f, QSize size)
{
    const int w = size.width(), h = size.height();
    if (!middle_ || middle_->width != w || middle_->height != h) {
        av_frame_free(&middle_);
        middle_ = av_frame_alloc();
        if (!middle_)
            return {};
        middle_->format = AV_PIX_FMT_YUV422P;
        middle_->width = w;
        middle_->height = h;
        if (av_frame_get_buffer(middle_, 64) < 0) {
            // Freed so that the next call does not take a frame with the right size but no buffers
            // for a usable one.
            av_frame_free(&middle_);
            return {};
        }
    }
    // A context is reused while sizes and formats match, else freed and replaced, so the result
    // must go back into the member. Colours are not part of that match and are set again for each
    // picture.
    planes_ = sws_getCachedContext(planes_, f->width, f->height, AVPixelFormat(f->format), w, h,
                                   AV_PIX_FMT_YUV422P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    rgb_ = sws_getCachedContext(rgb_, w, h, AV_PIX_FMT_YUV422P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!planes_ || !rgb_)
        return {};
    // The matrix is the source picture's: a scaled-down HD picture stays BT.709.
    set_colour_details(rgb_, f);
    QImage image = picture(size, QImage::Format_RGB32, true);
    if (image.isNull())
        return {};
    if (sws_scale(planes_, f->data, f->linesize, 0, f->height, middle_->data, middle_->linesize)
        != h)
        return {};
    std::uint8_t *dst[4] = {writable(image), nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(rgb_, middle_->data, middle_->linesize, 0, h, dst, dst_stride) != h)
        return {};
    return image;
}

QImage FrameScaler::picture(QSize size, QImage::Format format, bool padded)
{
    const int w = size.width();
    // Rounds up to a whole block: a width of 850 gives 864 pixels, a stride of 3456 bytes.
    const int row = padded ? (w + CONVERTER_BLOCK - 1) / CONVERTER_BLOCK * CONVERTER_BLOCK : w;
    const qsizetype stride = qsizetype(row) * 4;
    for (const QImage &recent : recent_)
        if (recent.isDetached() && recent.size() == size && recent.format() == format
            && recent.bytesPerLine() == stride)
            return recent;
    QImage image;
    if (padded) {
        auto *pixels = static_cast<std::uint8_t *>(
            av_malloc(std::size_t(stride) * std::size_t(size.height())));
        if (!pixels)
            return {};
        // The image owns the buffer from here: the cleanup function frees it when the last copy is
        // gone.
        image = QImage(
            pixels, w, size.height(), stride, format, [](void *p) { av_free(p); }, pixels);
    } else {
        image = QImage(size, format);
    }
    // New pictures replace the two slots in turn; one still held elsewhere keeps its pixels alive
    // through its own reference.
    recent_[turn_] = image;
    turn_ = 1 - turn_;
    return image;
}

QImage FrameScaler::one_pass(const AVFrame *f, QSize size)
{
    const AVPixelFormat target = LITTLE_ENDIAN_RGB32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
    direct_
        = sws_getCachedContext(direct_, f->width, f->height, AVPixelFormat(f->format), size.width(),
                               size.height(), target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!direct_)
        return {};
    set_colour_details(direct_, f);
    QImage image
        = picture(size, LITTLE_ENDIAN_RGB32 ? QImage::Format_RGB32 : QImage::Format_RGB888, false);
    if (image.isNull())
        return {};
    std::uint8_t *dst[4] = {writable(image), nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(direct_, f->data, f->linesize, 0, f->height, dst, dst_stride);
    return image;
}

} // namespace tvm
