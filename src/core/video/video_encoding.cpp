/*
 * Finds an H.264 encoder that the given ffmpeg can really run, and supplies the arguments for it.
 * select_encoder asks ffmpeg for its encoder list, keeps the table entries found there and proves
 * each by encoding one tiny frame in a child process. The table's order is the order of preference
 * in both trial modes. The name it returns can then be passed to encoder_args, which looks up the
 * same arguments the trial used. These calls block while ffmpeg runs.
 */
#include "video_encoding.h"

#include "child_process.h"
#include "base/error.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

namespace tvm {

namespace {

// One black 64x64 frame in YUV 4:2:0.
constexpr qsizetype TRIAL_FRAME_BYTES = 64 * 64 * 3 / 2;

// A running trial encode. Started with its frame already written, so every trial proceeds
// on its own while another one is being waited for.
class Trial final
{
public:
    // The deadline starts before the process does, so starting, writing and waiting share one time
    // limit. A failed start is only noted here, and passed() reports it as false.
    Trial(const QString &ffmpeg, const EncoderCandidate &candidate)
        : deadline_(ENCODER_PROBE_TIMEOUT_MS)
    {
        prepare_child_process(process_);
        process_.start(ffmpeg, trial_encode_args(candidate));
        if (!process_.waitForStarted(int(deadline_.remainingTime()))) {
            started_ = false;
            return;
        }
        process_.write(QByteArray(TRIAL_FRAME_BYTES, '\0'));
        // Pushes the frame out without an event loop. Closing the channel then tells ffmpeg that
        // no more input follows.
        process_.waitForBytesWritten(int(deadline_.remainingTime()));
        process_.closeWriteChannel();
    }

    ~Trial() { stop(); }
    Trial(const Trial &) = delete;
    Trial &operator=(const Trial &) = delete;

    // Waits for the trial (within its own 10-second limit); true when it exited with 0.
    bool passed()
    {
        if (!started_)
            return false;
        if (!process_.waitForFinished(int(deadline_.remainingTime()))) {
            stop();
            return false;
        }
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

    // Can be called again at no cost, as after a timeout and then from the destructor. The wait
    // after the kill is bounded to one second.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }

private:
    QDeadlineTimer deadline_;
    QProcess process_;
    bool started_ = true;
};

QStringList list_encoders(const QString &ffmpeg)
{
    QProcess process;
    prepare_child_process(process);
    process.start(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    // Starting and finishing each get the full limit, so a hanging ffmpeg can hold the caller for
    // up to twice that time.
    if (!process.waitForStarted(ENCODER_PROBE_TIMEOUT_MS)
        || !process.waitForFinished(ENCODER_PROBE_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(1000);
        throw Error(QString::fromLatin1(QUERY_FAILED_MESSAGE));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error(QString::fromLatin1(QUERY_FAILED_MESSAGE));
    return parse_video_encoders(QString::fromUtf8(process.readAllStandardOutput()));
}

} // namespace

const std::vector<EncoderCandidate> &encoder_candidates()
{
    // The table is static and constant, so select_encoder can keep pointers to its entries.
    static const std::vector<EncoderCandidate> table {
        {QStringLiteral("h264_nvenc"), {"-c:v", "h264_nvenc", "-cq", "23", "-preset", "fast"}},
        {QStringLiteral("h264_qsv"),
         {"-c:v", "h264_qsv", "-global_quality", "23", "-preset", "fast"}},
        {QStringLiteral("libopenh264"),
         {"-c:v", "libopenh264", "-rc_mode", "quality", "-b:v", "12M", "-pix_fmt", "yuv420p"}},
        {QStringLiteral("libx264"),
         {"-c:v", "libx264", "-crf", "23", "-preset", "fast", "-pix_fmt", "yuv420p"}},
    };
    return table;
}

QStringList parse_video_encoders(const QString &listing)
{
    // A row such as "V....D h264_nvenc" yields the name after the flags. A legend row "V..... =
    // Video" matches too and adds "=", which equals no candidate name.
    static const QRegularExpression line_re(QStringLiteral("^\\s*V\\S{5}\\s+(\\S+)"));
    QStringList names;
    for (const QString &line : listing.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const auto m = line_re.match(line);
        if (m.hasMatch())
            names << m.captured(1);
    }
    return names;
}

QStringList trial_encode_args(const EncoderCandidate &candidate)
{
    // Size and pixel format must agree with TRIAL_FRAME_BYTES: 64 * 64 * 3 / 2 = 6144 bytes make
    // the single frame. The candidate's arguments follow the input so that they apply to the
    // output, which the null format discards.
    QStringList args {"-v",    "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",   "-s",
                      "64x64", "-r",    "1",  "-i",       "pipe:0",   "-frames:v", "1"};
    args << candidate.args << QStringList {"-an", "-f", "null", "-"};
    return args;
}

std::optional<QString> select_encoder(const QString &ffmpeg, TrialMode mode)
{
    const QStringList listed = list_encoders(ffmpeg);
    std::vector<const EncoderCandidate *> wanted;
    for (const auto &candidate : encoder_candidates())
        if (listed.contains(candidate.name))
            wanted.push_back(&candidate);

    if (mode == TrialMode::Sequential) {
        for (const auto *candidate : wanted) {
            // The trial ends with each pass of the loop, so only one encoder is open at a time.
            Trial trial(ffmpeg, *candidate);
            if (trial.passed())
                return candidate->name;
        }
        return std::nullopt;
    }

    // All trials start at once; the answer is still read in table order, and the trials
    // behind the winner are killed when the Trial objects go.
    std::vector<std::unique_ptr<Trial>> trials;
    for (const auto *candidate : wanted)
        trials.push_back(std::make_unique<Trial>(ffmpeg, *candidate));
    // trials[i] belongs to wanted[i]. A later trial that finishes sooner does not win: the earlier
    // ones must fail or time out first.
    for (std::size_t i = 0; i < trials.size(); ++i)
        if (trials[i]->passed())
            return wanted[i]->name;
    return std::nullopt;
}

// A missing encoder and a name not in the table end in the same error.
QStringList encoder_args(const std::optional<QString> &encoder)
{
    if (encoder)
        for (const auto &candidate : encoder_candidates())
            if (candidate.name == *encoder)
                return candidate.args;
    throw Error(QString::fromLatin1(NO_ENCODER_MESSAGE));
}

} // namespace tvm
