/*
 * Collects the cases found under the analyses folder for a browsable list. Each case file is read
 * with read_case_document and reduced to a few metadata texts and a total time; the full document
 * is dropped again. A file that throws is counted and skipped, so one damaged case does not hide
 * the others. The result is sorted once, after all folders are read.
 */
#include "saved_cases.h"

#include "base/app_paths.h"
#include "case_folder.h"
#include "case_loader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tvm {

namespace {

QString text_of(const nlohmann::ordered_json &object, const char *key)
{
    // A key that is absent or holds something other than text gives an empty string, so an
    // incomplete case is still listed.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return QString::fromStdString(object[key].get<std::string>());
}

std::optional<double> total_of(const nlohmann::ordered_json &document)
{
    if (!document.contains("timing") || !document["timing"].is_object())
        return std::nullopt;
    const auto &timing = document["timing"];
    if (timing.contains("total_time") && timing["total_time"].is_number())
        return timing["total_time"].get<double>();
    // Without a stored total, the durations at index 6 of the records are added up: 30.5 and 12
    // give 42.5. Shorter or non-numeric records add nothing, and an empty list gives 0 rather than
    // no value.
    if (!timing.contains("records") || !timing["records"].is_array())
        return std::nullopt;
    double total = 0.0;
    for (const auto &record : timing["records"]) {
        if (record.is_array() && record.size() >= 7 && record[6].is_number())
            total += record[6].get<double>();
    }
    return total;
}

} // namespace

bool SavedCase::matches(const QString &text) const
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return true;
    // The text must occur within a single field; words spread over two fields do not match.
    for (const QString *field : {&date, &mrn, &eye, &procedure}) {
        if (field->contains(wanted, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::vector<SavedCase> list_saved_cases(const EncryptionHandler *handler, int *unreadable)
{
    std::vector<SavedCase> cases;
    int failed = 0;
    const QDir analyses(app_paths::data_path(QLatin1String(ANALYSES_FOLDER)));
    const auto hidden = QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QString &folder : analyses.entryList(QDir::Dirs | hidden)) {
        const QDir dir(analyses.filePath(folder));
        const QStringList files = dir.entryList(
            {QStringLiteral("*.casedata"), QStringLiteral("*.casedata.enc")}, QDir::Files | hidden);
        for (const QString &name : files) {
            // A plain copy beside its twin is the same case: the twin is read.
            if (!name.endsWith(QLatin1String(".enc"))
                && files.contains(name + QStringLiteral(".enc")))
                continue;
            const QString path = dir.filePath(name);
            try {
                const auto document = read_case_document(path, handler);
                // A document without metadata yields a null value here, which text_of turns into
                // empty fields.
                const auto &meta = document.contains("metadata") ? document["metadata"]
                                                                 : nlohmann::ordered_json();
                cases.push_back({path, text_of(meta, "date"), text_of(meta, "name"),
                                 text_of(meta, "eye"), text_of(meta, "modifiers"),
                                 total_of(document)});
            } catch (const std::exception &) {
                ++failed;
            }
        }
    }
    // Dates stored as "yyyy-MM-dd" order correctly as plain text, and a case without a date comes
    // last because the empty string is the smallest.
    std::sort(cases.begin(), cases.end(), [](const SavedCase &a, const SavedCase &b) {
        return a.date != b.date ? a.date > b.date : a.mrn < b.mrn;
    });
    if (unreadable)
        *unreadable = failed;
    return cases;
}

} // namespace tvm
