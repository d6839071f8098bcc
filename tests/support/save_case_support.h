#pragma once

#include "core/casefiles/case_file.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"
#include "test_support.h"
#include "core/video/video_tools.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace tvm::test {

// Storage of one test: encryption in force or not, with a fixed key.
struct TestStorage
{
    explicit TestStorage(bool encrypt)
        : handler(std::make_shared<const EncryptionHandler>(
            EncryptionHandler::from_key(QByteArray(32, 'k'))))
        , encrypted(encrypt)
    {
        storage.set_encryption_handler(handler);
        storage.set_encryption_setting([this] { return encrypted; });
    }

    std::shared_ptr<const EncryptionHandler> handler;
    bool encrypted;
    CaseStorage storage;
};

// Points the video tools at the system's ffmpeg with libx264.
inline void use_system_ffmpeg()
{
    VideoTools tools;
    tools.ffmpeg = QStringLiteral("ffmpeg");
    tools.ffprobe = QStringLiteral("ffprobe");
    tools.hw_encoder = QStringLiteral("libx264");
    set_video_tools(tools);
}

// A small video with a sound track.
inline bool make_video_with_audio(const QString &path, double seconds)
{
    return run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=64x48:rate=30"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                       QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), path});
}

// ffprobe's answer for one entry ("format=duration", "stream=codec_type").
inline QString probe(const QString &path, const QString &entries)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             entries, QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A timed case: two steps marked on a video whose trim starts at 0.5 s.
inline CaseSnapshot timed_case(const QString &video)
{
    CaseSnapshot s;
    s.fields = {QStringLiteral("2024-05-01"), QStringLiteral(" CC "), QStringLiteral(" 123 "),
                QStringLiteral("OD")};
    s.steps = {QStringLiteral("Rhexis"), QStringLiteral("Phaco")};
    s.records = {{QStringLiteral("2024-05-01"), QStringLiteral("OD"), QStringLiteral("CC"),
                  QStringLiteral("Rhexis"), 0.5, 1.75, 1.25},
                 {QStringLiteral("2024-05-01"), QStringLiteral("OD"), QStringLiteral("CC"),
                  QStringLiteral("Phaco"), 1.75, 3.0, 1.25}};
    s.current_step = 2;
    s.step_start = 3.0;
    Annotation note;
    note.timestamp = 2.5;
    note.text = QStringLiteral("wound leak");
    s.annotations = {note};
    s.playback_speed = 2.0;
    s.video_path = video;
    s.crop_start = 0.5;
    s.crop_end = 3.5;
    return s;
}

// Names in a folder (hidden ones included), sorted.
inline QStringList folder_entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace tvm::test
