/*
 * Finds the ffmpeg and ffprobe executables, picks an H.264 encoder and keeps the result in one
 * process-wide VideoTools value. find_binaries has to run before detect_hw_encoder, because the
 * trials run the ffmpeg path stored by then. Each of the two copies the current value, changes its
 * own fields and stores the whole back, so the other's result survives. hw_encode_args later turns
 * the stored encoder name into arguments.
 */
#include "video_tools.h"

#include "base/app_paths.h"
#include "base/error.h"
#include "child_process.h"
#include "video_encoding.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace tvm {

namespace {

// The static is built on the first call, so readers that come before discovery get the bare tool
// names and no encoder.
VideoTools &tools_storage()
{
    static VideoTools tools;
    return tools;
}

#ifdef Q_OS_WIN
const QString EXE_SUFFIX = QStringLiteral(".exe");
#else
const QString EXE_SUFFIX;
#endif

bool is_regular_file(const QString &dir, const QString &name)
{
    const QFileInfo info(QDir(dir).filePath(name));
    return info.exists() && info.isFile();
}

bool is_executable_file(const QString &dir, const QString &name)
{
    const QFileInfo info(QDir(dir).filePath(name));
    return info.exists() && info.isFile() && info.isExecutable();
}

// The resource folder of an installed build (or the one TAVIMORA_RESOURCE_DIR names). A
// program run from its source tree finds only the source resources, which carry no tools.
QString installed_resource_dir()
{
    const QString dir = app_paths::resource_dir();
    // Without the variable, a folder equal to the one resource_dir_for gives for an empty path
    // counts as the source tree's, and the empty result makes discovery skip it.
    if (qEnvironmentVariableIsEmpty("TAVIMORA_RESOURCE_DIR")
        && dir == app_paths::resource_dir_for(QString()))
        return {};
    return QFileInfo(dir).isDir() ? dir : QString();
}

} // namespace

const VideoTools &video_tools()
{
    return tools_storage();
}

void set_video_tools(const VideoTools &tools)
{
    tools_storage() = tools;
}

BinarySearch default_binary_search()
{
    BinarySearch where;
    where.program_dir = program_dir();
    where.installed_resource_dir = installed_resource_dir();
    where.env_dir = qEnvironmentVariable("TVM_FFMPEG_DIR");
    where.bundle_dir
        = QDir(where.program_dir).filePath(QStringLiteral(".ship-dependencies/minimal-video/bin"));
    where.on_search_path = [](const QString &name) {
        return !QStandardPaths::findExecutable(name).isEmpty();
    };
    return where;
}

VideoTools locate_binaries(const BinarySearch &where)
{
    const QString ffmpeg_name = QStringLiteral("ffmpeg") + EXE_SUFFIX;
    const QString ffprobe_name = QStringLiteral("ffprobe") + EXE_SUFFIX;
    VideoTools found;

    // A folder wins here only if it holds both tools, so the two come from the same build. The
    // first complete pair ends the search.
    for (const QString &dir : {where.installed_resource_dir, where.env_dir, where.bundle_dir}) {
        if (dir.isEmpty())
            continue;
        if (is_regular_file(dir, ffmpeg_name) && is_regular_file(dir, ffprobe_name)) {
            found.ffmpeg = QDir(dir).filePath(ffmpeg_name);
            found.ffprobe = QDir(dir).filePath(ffprobe_name);
            return found;
        }
    }

    QString *values[] = {&found.ffmpeg, &found.ffprobe};
    const QString names[] = {ffmpeg_name, ffprobe_name};
    // With no complete pair, each tool is settled alone. It starts as the bare name, which a copy
    // in the resource folder replaces; a copy in the program folder replaces either one, but only
    // when the tool is not on PATH. An unset on_search_path counts as not found.
    for (int i = 0; i < 2; ++i) {
        if (!where.installed_resource_dir.isEmpty()
            && is_regular_file(where.installed_resource_dir, names[i]))
            *values[i] = QDir(where.installed_resource_dir).filePath(names[i]);
        const bool on_path = where.on_search_path && where.on_search_path(names[i]);
        if (!on_path && !where.program_dir.isEmpty()
            && is_executable_file(where.program_dir, names[i]))
            *values[i] = QDir(where.program_dir).filePath(names[i]);
    }
    return found;
}

void find_binaries()
{
    VideoTools tools = video_tools();
    const VideoTools located = locate_binaries(default_binary_search());
    tools.ffmpeg = located.ffmpeg;
    tools.ffprobe = located.ffprobe;
    set_video_tools(tools);
}

void detect_hw_encoder()
{
    VideoTools tools = video_tools();
    try {
        tools.hw_encoder = select_encoder(tools.ffmpeg);
    } catch (const Error &) {
        // Clearing the field drops an encoder stored by an earlier run, so a failed listing cannot
        // leave a stale name behind.
        tools.hw_encoder.reset();
    }
    set_video_tools(tools);
}

QStringList hw_encode_args()
{
    return encoder_args(video_tools().hw_encoder);
}

QString encoder_display_name(const std::optional<QString> &encoder)
{
    return encoder ? *encoder : QStringLiteral("None");
}

} // namespace tvm
