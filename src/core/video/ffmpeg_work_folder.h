#pragma once

#include <QString>

namespace tvm {

// A private folder (owner-only) inside the data directory in which ffmpeg and ffprobe work on
// neutral names, so that what any user of the machine can read of their command lines (a
// process list) names no case folder and no patient. The source is reached through a link
// with a neutral name; results are written into the folder and renamed into place by the
// caller. The folder and all in it go when the object goes; folders left by a run that was
// killed are removed by remove_leftovers at the next start. Backups leave PARENT_NAME out.
class FfmpegWorkFolder final
{
public:
    // Name of the folder in the data directory that holds one work folder per running job.
    static constexpr const char *PARENT_NAME = ".tavimora-work";

    // Creates "<data directory>/.tavimora-work/job-XXXXXX". Throws tvm::Error.
    FfmpegWorkFolder();
    ~FfmpegWorkFolder();
    FfmpegWorkFolder(const FfmpegWorkFolder &) = delete;
    FfmpegWorkFolder &operator=(const FfmpegWorkFolder &) = delete;

    const QString &path() const { return path_; }
    // A neutral name in the folder (`name` and the file's extension) that leads to `file`.
    // Where links cannot be made (Windows), `file` itself. Throws tvm::Error.
    QString link_to(const QString &file, const QString &name = QStringLiteral("source"));
    // The path of `name` in the folder (for ffmpeg's outputs).
    QString file_path(const QString &name) const;

    // Removes every work folder of the data directory (none runs before the window exists).
    static void remove_leftovers();

private:
    QString path_;
};

} // namespace tvm
