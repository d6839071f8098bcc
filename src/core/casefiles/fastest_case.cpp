/*
 * Picks the row with the smallest total from the master table and turns it into a video path and a
 * start time for the comparison. The search narrows in stages: table, total column, matching rows,
 * usable total, video file. The first stage that fails decides the outcome, which status_text
 * turns into the message for the user. Files are looked at only after a row has been chosen.
 */
#include "fastest_case.h"

#include "base/app_paths.h"
#include "case_folder.h"
#include "core/cases/case_columns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace tvm {

namespace {

// "crop_start" of the case file's "video" section; 0 when the plain case file is missing or
// unreadable (an encrypted one is not opened for this).
double case_file_crop_start(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    // parse() throws on malformed JSON and at() on a missing key; both end in the catch as 0, so a
    // damaged case file does not stop the comparison.
    try {
        const auto doc = nlohmann::json::parse(file.readAll().toStdString());
        const auto &start = doc.at("video").at("crop_start");
        return start.is_number() ? start.get<double>() : 0.0;
    } catch (const std::exception &) {
        return 0.0;
    }
}

} // namespace

QString FastestCase::status_text() const
{
    switch (outcome) {
    case Outcome::Found:
        return QStringLiteral("Comparing to: ") + name;
    case Outcome::NoRecords:
        return QStringLiteral("No records found");
    case Outcome::NoData:
        return QStringLiteral("No data");
    case Outcome::NoMatchingCases:
        return QStringLiteral("No matching cases");
    case Outcome::VideoNotFound:
        return QStringLiteral("Fastest video not found");
    }
    return {};
}

FastestCase find_fastest_case(const std::optional<CaseTable> &table, const QString &modifier,
                              const std::function<QString(const QString &)> &stored_name)
{
    FastestCase result;
    if (!table || table->row_count() == 0)
        return result; // NoRecords
    if (!table->has_column(case_columns::TOTAL_TIME)) {
        result.outcome = FastestCase::Outcome::NoData;
        return result;
    }
    // An empty modifier switches the filter off, so rows with any modifier then count as matches.
    const QString wanted = modifier.trimmed();
    std::optional<int> fastest;
    std::optional<double> fastest_total;
    bool any_match = false;
    for (int row = 0; row < table->row_count(); ++row) {
        if (!wanted.isEmpty() && table->cell(row, case_columns::MODIFIERS).text.trimmed() != wanted)
            continue;
        any_match = true;
        const std::optional<double> total = table->cell(row, case_columns::TOTAL_TIME).value();
        // A row without a usable total still counts as a match but cannot win. The strict
        // comparison keeps the earlier row on a tie: totals of 300, 250 and 250 select the second
        // row.
        if (total && (!fastest_total || *total < *fastest_total)) {
            fastest = row;
            fastest_total = total;
        }
    }
    if (!any_match) {
        result.outcome = FastestCase::Outcome::NoMatchingCases;
        return result;
    }
    // Set ahead of the remaining checks, so both early returns below carry it. If no matching row
    // had a total, the name stays empty as well.
    result.outcome = FastestCase::Outcome::VideoNotFound;
    if (!fastest)
        return result;
    const auto text = [&](const char *column) {
        return table->cell(*fastest, QLatin1String(column)).text;
    };
    result.name = case_folder_name(
        CaseFields {text("Date"), text("Modifiers"), text("Name"), text("Eye")}.trimmed());
    // The readable name stays in the result for the status line; the stored name is used for the
    // folder and the files in it.
    const QString stored = stored_name ? stored_name(result.name) : result.name;
    const QDir folder(
        app_paths::data_path(QLatin1String(ANALYSES_FOLDER) + QLatin1Char('/') + stored));
    const QString video = folder.filePath(stored + QStringLiteral(".mp4"));
    if (!QFileInfo(video).isFile())
        return result;
    result.outcome = FastestCase::Outcome::Found;
    result.video_path = video;
    result.crop_start = case_file_crop_start(folder.filePath(stored + QStringLiteral(".casedata")));
    return result;
}

} // namespace tvm
