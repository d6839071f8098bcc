#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

namespace tvm {

// A multimodal model service the AI coach asks for its reviews. A backend holds only its
// settings (model, address, API key in memory) and keeps no conversation between requests;
// every request is a blocking call made on the coach's worker thread, except the
// availability check, which the settings dialog makes on the GUI thread. All operations are
// const and may run on two threads at once.
class BaseCoachBackend
{
public:
    virtual ~BaseCoachBackend() = default;

    // The model's answer to `prompt` about `frames` (8-bit, blue-green-red). Throws
    // tvm::Error with the failure's own text (network, time-out, refusal, service error).
    virtual QString analyze_step(const std::vector<cv::Mat> &frames,
                                 const QString &prompt) const = 0;
    // The model's answer to a text-only prompt; throws like analyze_step.
    virtual QString analyze_text(const QString &prompt) const = 0;
    // True when the backend can be used; never throws.
    virtual bool is_available() const = 0;

    // The model name requests go to.
    virtual QString model() const = 0;

    // `frame` as JPEG of quality 70 in standard base64 (with padding). Throws tvm::Error
    // when it cannot be encoded.
    static QString _encode_frame(const cv::Mat &frame);

    static constexpr int JPEG_QUALITY = 70;
};

// Number of characters of `text` as a reader counts them (code points).
int char_count(const QString &text);

} // namespace tvm
