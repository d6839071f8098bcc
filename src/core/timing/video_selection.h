#pragma once

#include <QStringList>

namespace tvm {

// How the files chosen in "Select video parts" are to be opened.
struct VideoSelection
{
    enum class Kind {
        None, // nothing chosen
        Direct, // one file that is not MPG: opened as it is
        EncodeAll, // only MPG files: joined and re-encoded in one pass
        ConvertAndJoin, // several files or a mix: MPG files converted, then all joined
    };
    Kind kind = Kind::None;
    QStringList clips; // in the chosen order (never sorted)
    QStringList to_convert; // ConvertAndJoin: the MPG files, each to become "<stem>.mp4"
    QStringList join_order; // ConvertAndJoin: clips with each MPG replaced by its ".mp4"
};

// Classifies a selection; ".mpg" is recognised without regard to case (".mpeg" is not MPG).
VideoSelection classify_video_selection(const QStringList &files);
// "<path without extension>.mp4".
QString converted_path(const QString &mpg_path);

} // namespace tvm
