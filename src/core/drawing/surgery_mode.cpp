/*
 * Works out where a case's drawing is stored. context_for_case_file ties a case key to the drawing
 * path beside its case file, and drawing_export_path reuses that path while the key still matches,
 * otherwise building one under the analyses folder from case_folder_name.
 */
#include "surgery_mode.h"

#include <QDir>
#include <QFileInfo>

namespace tvm::surgery {

// The comparison is exact; any other text, empty included, becomes CATARACT.
QString normalize_mode(const QString &mode)
{
    return mode == QLatin1String(VITREORETINAL) ? QString::fromLatin1(VITREORETINAL)
                                                : QString::fromLatin1(CATARACT);
}

// Modifier M, date D, name N and eye E give "[M] D N[E]"; without a modifier the result starts
// with the space.
QString case_folder_name(const CaseKey &key)
{
    QString base;
    if (!key.modifier.isEmpty())
        base += QLatin1Char('[') + key.modifier + QLatin1Char(']');
    base += QLatin1Char(' ') + key.date + QLatin1Char(' ') + key.name + QLatin1Char('[') + key.eye
        + QLatin1Char(']');

    static const QString unsafe = QStringLiteral("<>:\"/\\|?*");
    // Replacement is one for one, so "a/b" becomes "a_b"; a slash left in would split the name
    // into two path levels.
    for (QChar &c : base) {
        if (c.unicode() < 32 || unsafe.contains(c))
            c = QLatin1Char('_');
    }
    while (!base.isEmpty() && (base.endsWith(QLatin1Char('.')) || base.endsWith(QLatin1Char(' '))))
        base.chop(1);
    return base;
}

CaseContext context_for_case_file(const QString &case_file, const CaseKey &current)
{
    const QFileInfo info(case_file);
    QString stem = info.fileName();
    // The outer suffix has to go first: x.casedata.enc becomes x.casedata and then x. The chopped
    // 4 and 9 are the suffix lengths.
    if (stem.endsWith(QLatin1String(".enc")))
        stem.chop(4);
    if (stem.endsWith(QLatin1String(".casedata")))
        stem.chop(9);
    return {current, info.dir().filePath(stem + QLatin1String(DRAWING_SUFFIX))};
}

QString drawing_export_path(const CaseKey &current, const std::optional<CaseContext> &context,
                            const QString &analyses_dir,
                            const std::function<QString(const QString &)> &stored_name)
{
    CaseKey key = current;
    if (key.name.isEmpty())
        key.name = QString::fromLatin1(UNNAMED_CASE);
    // A stored context carries the name as it was; an empty name never matches it because
    // the comparison uses the substituted one.
    if (context && context->key == key)
        return context->path;
    const QString readable = case_folder_name(key);
    // The optional callback maps the readable name to the one used on disk; calling an empty
    // std::function would throw, hence the test. The result names both the folder and the file in
    // it.
    const QString base = stored_name ? stored_name(readable) : readable;
    return QDir(analyses_dir)
        .filePath(base + QLatin1Char('/') + base + QLatin1String(DRAWING_SUFFIX));
}

} // namespace tvm::surgery
