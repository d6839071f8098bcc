/*
 * Converts atypical marks between their in-memory form and two text cells of a case table, and
 * applies them for statistics. Reading goes from a row through atypical_marks_of to from_cells,
 * writing from set_atypical_marks through steps_cell. without_atypical_times reads the marks of
 * each row and asks excludes about its columns, building a new table so that the stored times stay
 * as they are.
 */
#include "atypical_marks.h"

#include "case_table.h"

#include <nlohmann/json.hpp>

namespace tvm {

namespace {

const QString TOTAL_COLUMN = case_columns::TOTAL_TIME;

} // namespace

bool AtypicalMarks::excludes(const QString &column) const
{
    if (is_case_marked())
        return true;
    if (column == TOTAL_COLUMN)
        return !step_reasons.isEmpty();
    return step_reasons.contains(column);
}

QString AtypicalMarks::steps_cell() const
{
    if (step_reasons.isEmpty())
        return {};
    // QMap iterates in key order, so equal marks give the same cell text whatever order they were
    // set in.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (auto it = step_reasons.cbegin(); it != step_reasons.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return QString::fromStdString(object.dump());
}

AtypicalMarks AtypicalMarks::from_cells(const QString &case_cell, const QString &steps_cell)
{
    AtypicalMarks marks;
    marks.case_reason = case_cell.trimmed();
    const QByteArray bytes = steps_cell.trimmed().toUtf8();
    if (bytes.isEmpty())
        return marks;
    // The last argument turns exceptions off: malformed text gives a discarded value, which fails
    // the is_object test below and leaves the step marks empty.
    const nlohmann::json object
        = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!object.is_object())
        return marks;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_string())
            continue;
        const QString reason = QString::fromStdString(it.value().get<std::string>()).trimmed();
        // Blank reasons are dropped here to keep the rule that a step in the map has a reason.
        if (!reason.isEmpty())
            marks.step_reasons.insert(QString::fromStdString(it.key()), reason);
    }
    return marks;
}

AtypicalMarks atypical_marks_of(const CaseTable &table, int row)
{
    const auto text = [&](const QString &column) {
        const Cell &c = table.cell(row, column);
        return c.kind == Cell::Kind::Text ? c.text : QString();
    };
    return AtypicalMarks::from_cells(text(AtypicalMarks::CASE_COLUMN),
                                     text(AtypicalMarks::STEPS_COLUMN));
}

void set_atypical_marks(CaseTable &table, int row, const AtypicalMarks &marks)
{
    // Clearing marks must still write when either column exists, otherwise the old reasons would
    // stay in the row.
    const bool has_columns = table.has_column(AtypicalMarks::CASE_COLUMN)
        || table.has_column(AtypicalMarks::STEPS_COLUMN);
    if (marks.empty() && !has_columns)
        return; // a table that never held a mark keeps its columns as they are
    const auto cell = [](const QString &text) {
        return text.isEmpty() ? Cell::empty() : Cell::of_text(text);
    };
    table.set_cell(row, AtypicalMarks::CASE_COLUMN, cell(marks.case_reason.trimmed()));
    table.set_cell(row, AtypicalMarks::STEPS_COLUMN, cell(marks.steps_cell()));
}

CaseTable without_atypical_times(const CaseTable &table)
{
    if (!table.has_column(AtypicalMarks::CASE_COLUMN)
        && !table.has_column(AtypicalMarks::STEPS_COLUMN))
        return table;
    CaseTable kept(table.columns());
    for (int row = 0; row < table.row_count(); ++row) {
        const AtypicalMarks marks = atypical_marks_of(table, row);
        if (marks.is_case_marked())
            continue;
        // Dropped rows shift the later ones up, so row numbers of the result do not match those of
        // the source table.
        const int into = kept.add_row();
        for (int column = 0; column < table.column_count(); ++column) {
            const QString &name = table.columns().at(column);
            // Identity cells are copied whatever the marks say. For a row with "Quads" marked, the
            // "Quads" and "Total time" cells become empty while the other step times remain.
            const bool identity = CaseTable::is_identity_column(name);
            kept.set_cell(into, column,
                          !identity && marks.excludes(name) ? Cell::empty()
                                                            : table.cell(row, column));
        }
    }
    return kept;
}

} // namespace tvm
