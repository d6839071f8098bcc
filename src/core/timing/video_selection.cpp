/*
 * Decides from the file names alone, without opening a file, how a selection is to be opened, and
 * plans conversion and joining for mixed ones.
 */
#include "video_selection.h"

#include <QFileInfo>

namespace tvm {

namespace {
bool is_mpg(const QString &path)
{
    return path.endsWith(QStringLiteral(".mpg"), Qt::CaseInsensitive);
}
} // namespace

QString converted_path(const QString &mpg_path)
{
    const qsizetype dot = mpg_path.lastIndexOf(QLatin1Char('.'));
    return mpg_path.left(dot) + QStringLiteral(".mp4");
}

VideoSelection classify_video_selection(const QStringList &files)
{
    VideoSelection s;
    s.clips = files;
    if (files.isEmpty())
        return s;
    qsizetype mpg_count = 0;
    for (const QString &f : files)
        mpg_count += is_mpg(f) ? 1 : 0;
    // A lone MPG file fails this test and lands in EncodeAll. From a.mpg and b.mp4, to_convert
    // gets a.mpg and join_order gets a.mp4, b.mp4.
    if (files.size() == 1 && mpg_count == 0) {
        s.kind = VideoSelection::Kind::Direct;
    } else if (mpg_count == files.size()) {
        s.kind = VideoSelection::Kind::EncodeAll;
    } else {
        s.kind = VideoSelection::Kind::ConvertAndJoin;
        for (const QString &f : files) {
            if (is_mpg(f)) {
                s.to_convert << f;
                s.join_order << converted_path(f);
            } else {
                s.join_order << f;
            }
        }
    }
    return s;
}

} // namespace tvm
