/*
 * Finds broken layering rules by reading the include lines of a source tree as plain text, without
 * running a preprocessor. Every file is mapped to a folder and that folder to a layer number, and
 * each include is judged against the layer of the file that holds it. Includes that cross folders
 * are also gathered as edges of a graph, which can be searched for cycles only after the last file
 * has been read. Problems come out in file order, then in line order, with the cycles at the end.
 */
#include "include_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <functional>

namespace tvm::test {

namespace {

// "base", "core/timing", "ui/common", "app": the folder a file belongs to.
QString folder_of(const QString &relative_path)
{
    const QStringList parts = relative_path.split(QLatin1Char('/'));
    // An area needs a file below it: core/timing/clock.h gives core/timing, but core/clock.h has
    // only two parts and gives core, which layer_of() refuses.
    if (parts.size() >= 3 && (parts[0] == QLatin1String("core") || parts[0] == QLatin1String("ui")))
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts[0];
}

int layer_of(const QString &folder)
{
    if (folder == QLatin1String("base"))
        return 0;
    if (folder.startsWith(QLatin1String("core/")))
        return 1;
    if (folder.startsWith(QLatin1String("ui/")))
        return 2;
    if (folder == QLatin1String("app"))
        return 3;
    return -1;
}

// Depth-first search: an edge to a node still on the stack closes a cycle. Cutting the stack at
// that node drops the way that led there, so with a, b, c on the stack and an edge from c to b the
// line reads b -> c -> b.
QStringList find_cycles(const QHash<QString, QSet<QString>> &edges)
{
    QStringList cycles;
    QHash<QString, int> state; // 0 new, 1 on the stack, 2 done
    QStringList stack;
    std::function<void(const QString &)> visit = [&](const QString &node) {
        state[node] = 1;
        stack.append(node);
        for (const QString &next : edges.value(node)) {
            if (state.value(next) == 1) {
                const QStringList loop = stack.mid(stack.indexOf(next));
                cycles.append(QStringLiteral("folder cycle: %1 -> %2")
                                  .arg(loop.join(QStringLiteral(" -> ")), next));
            } else if (state.value(next) == 0) {
                visit(next);
            }
        }
        stack.removeLast();
        state[node] = 2;
    };
    QStringList nodes = edges.keys();
    // The keys of a hash come in no fixed order; sorting them fixes which folder the search starts
    // from.
    nodes.sort();
    for (const QString &node : nodes)
        if (state.value(node) == 0)
            visit(node);
    return cycles;
}

} // namespace

QStringList include_rule_violations(const QString &src_root, const QString &widgets_dir)
{
    static const QRegularExpression include_line(
        QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"),
        QRegularExpression::MultilineOption);
    const QDir root(src_root);
    QStringList problems;
    QHash<QString, QSet<QString>> edges;

    QDirIterator it(src_root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files.append(root.relativeFilePath(it.next()));
    files.sort();

    for (const QString &file : files) {
        const QString folder = folder_of(file);
        const int layer = layer_of(folder);
        if (layer < 0) {
            problems.append(QStringLiteral("%1: not in base, core/<area>, ui/<area> or app").arg(file));
            continue;
        }
        QFile f(root.filePath(file));
        if (!f.open(QIODevice::ReadOnly)) {
            problems.append(QStringLiteral("%1: unreadable").arg(file));
            continue;
        }
        const QString text = QString::fromUtf8(f.readAll());
        auto match = include_line.globalMatch(text);
        while (match.hasNext()) {
            const auto m = match.next();
            const bool quoted = m.captured(1) == QLatin1String("\"");
            const QString name = m.captured(2);
            if (!quoted) {
                const QString base_name = name.section(QLatin1Char('/'), -1);
                // A name like QString has no file in widgets_dir and passes, while QWidget has one
                // and is refused in base and core.
                const bool widgets = name.startsWith(QLatin1String("QtWidgets/"))
                                     || (base_name.startsWith(QLatin1Char('Q'))
                                         && QFileInfo::exists(QDir(widgets_dir).filePath(base_name)));
                if (widgets && layer <= 1)
                    problems.append(QStringLiteral("%1: includes the widget header <%2>").arg(file, name));
                continue;
            }
            if (!name.contains(QLatin1Char('/'))) {
                if (!QFileInfo::exists(root.filePath(QFileInfo(file).path() + QLatin1Char('/') + name)))
                    problems.append(
                        QStringLiteral("%1: \"%2\" is not in this folder; name its folder").arg(file, name));
                continue;
            }
            const QString target_folder = folder_of(name);
            const int target_layer = layer_of(target_folder);
            // A third-party header with a folder in its name must be included with angle brackets:
            // quoted, its folder has no layer and it is reported here.
            if (target_layer < 0 || !QFileInfo::exists(root.filePath(name))) {
                problems.append(QStringLiteral("%1: \"%2\" is no file under src/").arg(file, name));
                continue;
            }
            if (target_layer > layer)
                problems.append(QStringLiteral("%1: \"%2\" points up from %3 to %4")
                                    .arg(file, name, folder, target_folder));
            // Two areas of the same layer pass the check above whichever way they include each
            // other; the edge kept here lets the cycle search report them when they do so both
            // ways.
            if (target_folder != folder)
                edges[folder].insert(target_folder);
        }
    }
    problems += find_cycles(edges);
    return problems;
}

} // namespace tvm::test
