#pragma once

#include "tavimora-data/data_tool.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <sstream>
#include <string>

namespace tvm::test {

// The password the data-tool tests encrypt their fixtures with.
inline const QString DATA_TOOL_PASSWORD = QStringLiteral("correct horse battery");

// What one run of the tool printed and returned.
struct ToolResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in process with `input` as its standard input (not a terminal).
inline ToolResult run_data_tool(const QStringList &args, const std::string &input)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ToolResult r;
    r.status = data_tool::run(args, {in, out, err, false});
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Every entry under `dir` with its size (and modification time): shows any file written.
inline QStringList dir_snapshot(const QString &dir, bool with_times = true)
{
    QStringList list;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = QStringLiteral("%1 %2")
                            .arg(QDir(dir).relativeFilePath(info.filePath()))
                            .arg(info.size());
        if (with_times)
            entry += QStringLiteral(" %1").arg(info.lastModified().toMSecsSinceEpoch());
        list.append(entry);
    }
    list.sort();
    return list;
}

} // namespace tvm::test
