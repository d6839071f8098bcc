/*
 * Turns video frames into the base64 text that model requests carry, and counts the characters of
 * a text by code point.
 */
#include "coach_backend.h"

#include "base/error.h"

#include <QByteArray>

#include <opencv2/imgcodecs.hpp>

namespace tvm {

QString BaseCoachBackend::_encode_frame(const cv::Mat &frame)
{
    std::vector<uchar> jpeg;
    bool ok = false;
    try {
        // An empty frame never reaches the encoder; it leaves ok false and ends in the plain error
        // below.
        ok = !frame.empty()
            && cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, JPEG_QUALITY});
    } catch (const cv::Exception &e) {
        throw Error(QStringLiteral("Could not encode a video frame: %1")
                        .arg(QString::fromStdString(e.msg)));
    }
    if (!ok)
        throw Error(QStringLiteral("Could not encode a video frame"));
    const QByteArray bytes(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size()));
    return QString::fromLatin1(bytes.toBase64());
}

int char_count(const QString &text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once: "a" plus one emoji has size 3 but gives 2. A lone
        // surrogate still counts as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

} // namespace tvm
