/*
 * Prints diagnostic lines, masks paths for them and reads whole files. One process-wide atomic
 * flag decides the masking, so it can be switched while other threads print. print_line writes its
 * text as given: callers pass paths through console_path or console_text first.
 */
#include "console.h"

#include "error.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdio>

namespace tvm {

namespace {

std::atomic<bool> g_paths_hidden {true};

} // namespace

void set_console_paths_hidden(bool hidden)
{
    g_paths_hidden.store(hidden);
}

bool console_paths_hidden()
{
    return g_paths_hidden.load();
}

QString console_path(const QString &path)
{
    return console_paths_hidden() ? QString::fromLatin1(HIDDEN_PATH) : path;
}

QString console_text(const QString &text, const QString &path)
{
    // An empty search text would match between all characters and scatter the marker through the
    // message.
    if (!console_paths_hidden() || path.isEmpty())
        return text;
    const QString shown = QString::fromLatin1(HIDDEN_PATH);
    QString out = QString(text).replace(path, shown);
    const QString native = QDir::toNativeSeparators(path);
    if (native != path)
        out.replace(native, shown);
    return out;
}

void print_line(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QByteArray read_whole_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only the error state tells a cut-off
    // read from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return bytes;
}

} // namespace tvm
