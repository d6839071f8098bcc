/*
 * Helpers shared by the tests: a temporary data directory set through the environment, whole-file
 * reads and writes that throw on failure, test videos made by ffmpeg, and a way to drain the Qt
 * event loop. The video helpers report failure by returning false instead of throwing.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace tvm::test {

ScopedDataDir::ScopedDataDir()
{
    // Whether the variable was set is kept apart from its value, because qgetenv gives an empty
    // array both for an unset variable and for an empty one.
    had_previous_ = qEnvironmentVariableIsSet("TAVIMORA_DATA_DIR");
    previous_ = qgetenv("TAVIMORA_DATA_DIR");
    qputenv("TAVIMORA_DATA_DIR", dir_.path().toUtf8());
}

ScopedDataDir::~ScopedDataDir()
{
    // This body runs before the member dir_ is destroyed, so the variable stops naming the folder
    // before QTemporaryDir removes it.
    if (had_previous_)
        qputenv("TAVIMORA_DATA_DIR", previous_);
    else
        qunsetenv("TAVIMORA_DATA_DIR");
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // Throwing keeps a missing file from passing as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool run_ffmpeg(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The -y option lets ffmpeg replace an existing output file instead of asking.
    p.start(QStringLiteral("ffmpeg"),
            QStringList {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                         QStringLiteral("error"), QStringLiteral("-y")}
                + args);
    // False covers a program that could not be started as well as one still running after 120
    // seconds.
    if (!p.waitForFinished(120000))
        return false;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool make_test_video(const QString &path, double seconds, int fps, const QString &codec, int width,
                     int height)
{
    // The defaults give testsrc=size=64x48:rate=30; with 3.0 seconds that makes 90 frames.
    QStringList args {QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps),
                      QStringLiteral("-t"),
                      QString::number(seconds),
                      QStringLiteral("-c:v"),
                      codec,
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p")};
    args << path;
    return run_ffmpeg(args);
}

namespace {

const QEvent::Type ROUND_END = QEvent::Type(QEvent::registerEventType());

// Posted at the lowest priority: once it arrives, every event posted before it has been
// delivered. Counts the other events delivered meanwhile.
class IdleProbe final : public QObject
{
public:
    bool round_ended = false;
    int others = 0;

    bool event(QEvent *e) override
    {
        if (e->type() == ROUND_END) {
            round_ended = true;
            return true;
        }
        return QObject::event(e);
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Timers are left out: a repeating timer is never done, a due one fires anyway.
        if (e->type() != ROUND_END && e->type() != QEvent::Timer)
            ++others;
        // Returning false lets the event go on to its receiver; the filter only counts.
        return false;
    }
};

} // namespace

void run_events_until_idle()
{
    IdleProbe probe;
    QCoreApplication::instance()->installEventFilter(&probe);
    constexpr int MAX_ROUNDS = 1000; // a loop that posts forever is not held up for ever
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        probe.round_ended = false;
        probe.others = 0;
        QCoreApplication::postEvent(&probe, new QEvent(ROUND_END), Qt::LowEventPriority);
        while (!probe.round_ended) {
            // Deferred deletes are sent explicitly, since processEvents() does not deliver them by
            // itself.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Events delivered in this round may have posted more, so the loop ends only after a round
        // in which nothing but the marker and timers came through.
        if (probe.others == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&probe);
}

} // namespace tvm::test
