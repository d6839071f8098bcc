#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tvm::test {

// The upper bound of every wait for a condition in the tests: long enough for a busy 2-core
// machine, and never reached when things work, since a wait ends as soon as its condition holds.
inline constexpr int PATIENCE_MS = 60000;

// A fresh temporary folder used as the data directory (TAVIMORA_DATA_DIR) for the lifetime
// of the object; the previous value is restored afterwards.
class ScopedDataDir final
{
public:
    ScopedDataDir();
    ~ScopedDataDir();
    ScopedDataDir(const ScopedDataDir &) = delete;
    ScopedDataDir &operator=(const ScopedDataDir &) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString &relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool had_previous_ = false;
};

QByteArray read_file(const QString &path);
void write_file(const QString &path, const QByteArray &bytes);

// Runs ffmpeg (from PATH) with the given arguments; true on exit status 0.
bool run_ffmpeg(const QStringList &args);
// Makes a small test video with lavfi's testsrc: e.g. make_test_video(path, 3.0, 30, "libx264").
bool make_test_video(const QString &path, double seconds, int fps = 30,
                     const QString &codec = QStringLiteral("libx264"), int width = 64,
                     int height = 48);

// Runs the event loop until it has nothing left to do now: every posted event (queued
// signals, zero-delay single shots, layout requests, deferred deletes) is delivered, and so
// are those that they post in turn. Timers due later and work still running on other
// threads are not waited for. A test that shows that something does not happen checks after
// this, rather than after a fixed wait.
void run_events_until_idle();

} // namespace tvm::test
