/*
 * Builds the ffmpeg argument lists and the concat list for converting and joining video parts, and
 * moves or removes the files involved. Each command starts with the program and keeps every
 * argument separate, so paths need no shell quoting; no process is started here. The list written
 * by write_concat_list is the input of both join commands. Writing the list and moving a file
 * throw Error on failure, while removing a folder ignores it.
 */
#include "ffmpeg_jobs.h"

#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace tvm {

namespace {

// UTF-16 keeps every character of the name; a narrow string would pass through the local code page
// on Windows.
std::filesystem::path fs_path(const QString &path)
{
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

QString fs_message(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message().c_str());
}

} // namespace

// Goes by the ending alone: "A.MPG" and "b.ts" match, "c.mpeg" does not.
bool is_mpg_part(const QString &path)
{
    return path.endsWith(QStringLiteral(".mpg"), Qt::CaseInsensitive)
        || path.endsWith(QStringLiteral(".ts"), Qt::CaseInsensitive);
}

// "tt" and "tb" mark the top field as first, "bb" and "bt" the bottom field. An empty or other
// order, or another encoder, gives an empty list that can be appended as it is.
QStringList interlaced_encoding_args(const QString &encoder, const QString &field_order)
{
    if (encoder != QStringLiteral("libx264"))
        return {};
    const QString order = field_order.trimmed();
    if (order == QStringLiteral("tt") || order == QStringLiteral("tb"))
        return {"-flags", "+ildct+ilme", "-top", "1"};
    if (order == QStringLiteral("bb") || order == QStringLiteral("bt"))
        return {"-flags", "+ildct+ilme", "-top", "0"};
    return {};
}

QByteArray concat_list_text(const QStringList &parts)
{
#ifdef Q_OS_WIN
    const QString eol = QStringLiteral("\r\n");
#else
    const QString eol = QStringLiteral("\n");
#endif
    QString text;
    for (const QString &part : parts) {
        // The path is made absolute because the demuxer would read a relative one from the list's
        // own folder.
        QString path = QFileInfo(part).absoluteFilePath();
        // A line break would end the entry early and let the rest of the name be read as
        // further lines of the list (another file, or an option of the demuxer).
        if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
            throw Error(QStringLiteral("The name of a video part contains a line break, which "
                                       "joining parts cannot take. Rename the file and choose "
                                       "it again."));
        // A quote cannot be escaped inside single quotes, so it closes them, stands escaped and
        // opens them again: it's.mpg becomes 'it'\''s.mpg'.
        path.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += QStringLiteral("file '") + path + QStringLiteral("'") + eol;
    }
    return text.toUtf8();
}

QString write_concat_list(const QString &folder, const QStringList &parts)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(CONCAT_LIST_NAME));
    QFile file(path);
    // Built before the file is opened, so a refused name leaves an existing list untouched.
    const QByteArray bytes = concat_list_text(parts);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    return path;
}

// ffmpeg applies options to the file that follows them, so the encoder's must stand between input
// and output. Progress goes to standard output as key=value lines.
QStringList convert_command(const QString &ffmpeg, const QString &source,
                            const QStringList &encoder, const QString &output)
{
    return QStringList {ffmpeg, "-hide_banner", "-y", "-i", source} + encoder
        + QStringList {"-c:a", "aac", "-progress", "pipe:1", "-nostats", output};
}

// "-safe 0" is needed because the demuxer otherwise rejects the absolute paths in the list.
QStringList join_reencode_command(const QString &ffmpeg, const QString &concat_list,
                                  const QStringList &encoder, const QString &joined)
{
    return QStringList {ffmpeg, "-hide_banner", "-y",       "-f", "concat", "-safe",
                        "0",    "-i",           concat_list}
    + encoder + QStringList {"-c:a", "aac", "-progress", "pipe:1", "-nostats", joined};
}

// Streams are copied without re-encoding, which requires parts with matching codecs and
// parameters.
QStringList join_copy_command(const QString &ffmpeg, const QString &concat_list,
                              const QString &joined)
{
    return {ffmpeg,      "-hide_banner", "-y",   "-f",        "concat", "-safe",    "0",   "-i",
            concat_list, "-c",           "copy", "-progress", "pipe:1", "-nostats", joined};
}

void remove_folder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    std::error_code ec;
    // With an error code passed in, a missing folder or a locked file raises no exception;
    // whatever cannot be deleted stays.
    std::filesystem::remove_all(fs_path(folder), ec);
}

void move_replacing(const QString &source, const QString &target)
{
    const auto from = fs_path(source);
    const auto to = fs_path(target);
    std::error_code ec;
    // A bare file name has no parent folder to create.
    if (to.has_parent_path()) {
        std::filesystem::create_directories(to.parent_path(), ec);
        if (ec)
            throw Error(fs_message(ec));
    }
    std::filesystem::rename(from, to, ec);
    if (!ec)
        return;
    if (ec != std::errc::cross_device_link)
        throw Error(fs_message(ec));

    // Another file system: copy beside the target first, so a failed copy never leaves a
    // half-written file under the target's name, then swap it in and drop the source.
    auto staged = to;
    // "video.mp4" is staged as ".tvm-video.mp4" in the same folder, so the final rename stays
    // within one file system.
    staged.replace_filename(".tvm-" + to.filename().string());
    ec.clear();
    std::filesystem::copy_file(from, staged, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::rename(staged, to, ec);
    // Covers a failed copy and a failed swap. The separate error code keeps the cleanup from
    // overwriting the reason being reported.
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        throw Error(fs_message(ec));
    }
    // The target is complete by now, so a source that cannot be removed is not treated as a
    // failure.
    std::filesystem::remove(from, ec);
}

// Compares the paths as text, so the files need not exist: "a/../b.mp4" equals "b.mp4". Links are
// not resolved, so a file and a link to it count as different.
bool same_path(const QString &a, const QString &b)
{
    const QString ca = QDir::cleanPath(QFileInfo(a).absoluteFilePath());
    const QString cb = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
#ifdef Q_OS_WIN
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    return ca == cb;
#endif
}

} // namespace tvm
