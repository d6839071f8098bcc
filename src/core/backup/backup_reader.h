#pragma once

#include "backup_archive.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The archive's layout, shared by the writer and the reader.
namespace tvm::backup::format {

inline constexpr char MAGIC[] = "TAVIMORA BACKUP 1\n";
inline constexpr qsizetype MAGIC_SIZE = sizeof(MAGIC) - 1;
inline constexpr qsizetype SALT_SIZE = 32;
inline constexpr qsizetype CHECK_SIZE = 32;
inline constexpr qsizetype HEADER_SIZE = MAGIC_SIZE + SALT_SIZE + CHECK_SIZE;
// File contents travel in parts of this size; a part's length field above the limit is damage.
inline constexpr qsizetype CHUNK_SIZE = 1 << 20;
inline constexpr quint32 MAX_PART_SIZE = CHUNK_SIZE + (1 << 16);

// The kinds of part, the first byte after the sequence number.
inline constexpr char BEGIN = 'B'; // JSON: format, created, includes_videos
inline constexpr char FILE_START = 'F'; // JSON: path
inline constexpr char DATA = 'D'; // the next bytes of the current file
inline constexpr char MANIFEST = 'M'; // JSON: files [{path, size, sha256}], parts

// What the reader reports as it goes, before the manifest has been checked: a caller that
// writes must not keep anything until read_archive returns.
struct ReaderEvents
{
    std::function<void(const QString &path)> begin_file;
    std::function<void(const QByteArray &bytes)> data;
};

// Reads and checks the whole archive (see backup_archive.h). Throws BackupError.
Manifest read_archive(const QString &archive_path, const QString &password,
                      const ReaderEvents &events, const Progress &progress);

// Whether `path` is a relative path that stays inside the folder it is joined to.
bool is_safe_relative_path(const QString &path);

} // namespace tvm::backup::format
