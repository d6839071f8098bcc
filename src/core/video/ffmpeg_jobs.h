#pragma once

#include <QString>
#include <QStringList>

// Building blocks shared by the import pipeline and the batch queue: which parts need
// converting, the ffmpeg command lines, the concat list, removing work folders and the final
// move. Plain functions; failures throw tvm::Error.
namespace tvm {

// The filter of the dialogs that choose video parts.
inline constexpr const char *VIDEO_FILE_FILTER = "Video files (*.mp4 *.mov *.mpg *.ts *.avi)";
inline constexpr const char *CONCAT_LIST_NAME = "concat_list.txt";
inline constexpr const char *JOINED_FILE_NAME = "combined.mp4";

// A part from a theatre recorder, converted before joining: a name ending in ".mpg" (program
// stream) or ".ts" (transport stream) in any letter case (".mpeg" does not count).
bool is_mpg_part(const QString &path);

// Encoder arguments that keep a source's interlacing (ffprobe's field order: "tt", "bb", "tb",
// "bt") in the H.264 written by `encoder`: the frames stay the file's frames, flagged as two
// fields, so the player can blend them for display. Empty for progressive sources and for
// encoders that cannot code fields.
QStringList interlaced_encoding_args(const QString &encoder, const QString &field_order);

// The concat demuxer's list: one "file '<absolute path>'" line per part, single quotes
// written as '\'' and lines ended by the platform's line separator.
QByteArray concat_list_text(const QStringList &parts);
// Writes concat_list_text into `folder`/concat_list.txt and gives that file's path.
QString write_concat_list(const QString &folder, const QStringList &parts);

// ffmpeg command lines, program first. `encoder` is the encoder argument list.
QStringList convert_command(const QString &ffmpeg, const QString &source,
                            const QStringList &encoder, const QString &output);
QStringList join_reencode_command(const QString &ffmpeg, const QString &concat_list,
                                  const QStringList &encoder, const QString &joined);
QStringList join_copy_command(const QString &ffmpeg, const QString &concat_list,
                              const QString &joined);

// Deletes a folder and everything in it; errors are ignored.
void remove_folder(const QString &folder);

// Moves `source` to `target`, replacing a file of that name and creating the target's
// folder; across file systems the file is copied and the source deleted.
void move_replacing(const QString &source, const QString &target);

// Same path, compared the way the platform's file system does (case-insensitive on Windows).
bool same_path(const QString &a, const QString &b);

} // namespace tvm
