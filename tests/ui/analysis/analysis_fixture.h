#pragma once

// Case tables written with the application's own case-table writer into a temporary data
// directory, and an analysis window over them.

#include "ui/analysis/analysis_window.h"
#include "ui/analysis/chart_overlay.h"

#include "core/cases/case_storage.h"
#include "core/cases/case_table.h"
#include "core/cases/step_columns.h"
#include "core/crypto/encryption_handler.h"

#include "scripted_prompts.h"
#include "test_support.h"

#include <QAbstractSeries>
#include <QChart>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tvm::test {

// One saved case: identity, whole-case time and step times by step name.
struct CaseSpec
{
    QString name;
    QString date;
    QString eye = QStringLiteral("OD");
    QString modifier;
    std::optional<double> total;
    std::vector<std::pair<QString, double>> steps;
};

// Writes the case table of `modifier` (plain unless `handler` is given) with the standard
// columns and the columns of `steps`, one row per case.
inline void write_cases(const QString &modifier, const QStringList &steps,
                        const std::vector<CaseSpec> &cases,
                        std::shared_ptr<const EncryptionHandler> handler = nullptr)
{
    QStringList columns = {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Eye"),
                           QStringLiteral("Modifiers"), QStringLiteral("Total time")};
    for (const QString &step : steps)
        columns.append(step_to_csv_col(step));
    CaseTable table(columns);
    for (const CaseSpec &c : cases) {
        const int row = table.add_row();
        table.set_cell(row, QStringLiteral("Name"), Cell::of_text(c.name));
        table.set_cell(row, QStringLiteral("Date"), Cell::of_text(c.date));
        table.set_cell(row, QStringLiteral("Eye"), Cell::of_text(c.eye));
        table.set_cell(row, QStringLiteral("Modifiers"), Cell::of_text(c.modifier));
        if (c.total)
            table.set_cell(row, QStringLiteral("Total time"), Cell::fixed(*c.total, 2));
        for (const auto &[step, seconds] : c.steps)
            table.set_cell(row, step_to_csv_col(step), Cell::fixed(seconds, 2));
    }
    CaseStorage storage;
    if (handler) {
        storage.set_encryption_handler(std::move(handler));
        storage.set_encryption_setting([] { return true; });
    }
    storage._save_csv_dataframe(table, CaseStorage::get_csv_filename(modifier));
}

// `n` cases of one modifier on consecutive days from 2023-01-01, with the given totals.
inline std::vector<CaseSpec> cases_with_totals(const std::vector<double> &totals,
                                               const QString &modifier = {})
{
    std::vector<CaseSpec> out;
    const QDate first(2023, 1, 1);
    for (std::size_t i = 0; i < totals.size(); ++i)
        out.push_back({QStringLiteral("MRN%1").arg(i + 1),
                       first.addDays(qint64(i)).toString(QStringLiteral("yyyy-MM-dd")),
                       QStringLiteral("OD"),
                       modifier,
                       totals[i],
                       {}});
    return out;
}

// The texts the overlay of a chart shows (messages, labels, annotations).
inline QStringList chart_texts(QChart *chart)
{
    QStringList out;
    if (auto *overlay = chart->findChild<analysis::ChartOverlay *>())
        for (const analysis::TextBlock *text : overlay->texts())
            out.append(text->text());
    return out;
}

// Names of the chart's series that have a name, in drawing order, as the legend shows them
// (legend labels are rich text).
inline QStringList series_names(QChart *chart)
{
    QStringList out;
    for (QAbstractSeries *series : chart->series())
        if (!series->name().isEmpty())
            out.append(QString(series->name())
                           .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                           .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                           .replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    return out;
}

// A data directory and the prompts of an analysis window.
class AnalysisFixture
{
protected:
    std::unique_ptr<AnalysisWindow>
    make_window(const QStringList &steps, nlohmann::ordered_json presets = {},
                std::shared_ptr<const EncryptionHandler> handler = nullptr)
    {
        auto window
            = std::make_unique<AnalysisWindow>(CaseStorage::get_csv_filename(QString()), steps,
                                               std::move(handler), std::move(presets), prompts);
        window->resize(1280, 800);
        return window;
    }

    ScopedDataDir data_dir;
    ScriptedPrompts prompts;
};

} // namespace tvm::test
