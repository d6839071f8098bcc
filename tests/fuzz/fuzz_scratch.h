#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace tvm::fuzz {

// A folder of the fuzzing process in which the readers that only take a path find the input.
inline const QTemporaryDir &scratch_dir()
{
    static const QTemporaryDir dir;
    return dir;
}

// Writes the input to `name` in the scratch folder and gives its path.
inline QString scratch_file(const QString &name, const std::uint8_t *data, std::size_t size)
{
    const QString path = scratch_dir().filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

inline QByteArray bytes_of(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace tvm::fuzz
