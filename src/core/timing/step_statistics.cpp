/*
 * Reduces a case table to averages and bests, per step and for whole cases, and answers every
 * later query from those held results. load_stats is the one method that reads the table; until it
 * has computed something, the queries give absent values and the texts show a dash. It works on
 * local values and moves them into the members together at the end, so the step map, the totals
 * and the cache key describe the same load.
 */
#include "step_statistics.h"

#include "core/cases/atypical_marks.h"
#include "core/cases/case_columns.h"
#include "core/cases/step_columns.h"
#include "core/cases/table_twin.h"
#include "time_format.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <numeric>

namespace tvm {

std::optional<double> StepStatistics::mean(const std::vector<double> &values)
{
    if (values.empty())
        return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// Takes a copy because sorting reorders it. Smaller times are better, so the front of the sorted
// list is the best: 12 values lose their two largest, while 3 values give the plain mean.
std::optional<double> StepStatistics::mean_of_best10(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.size() > 10)
        values.resize(10);
    return mean(values);
}

StepStatistics::Outcome StepStatistics::load_stats(const QString &master_file,
                                                   const QStringList &steps,
                                                   const CaseTableReader &reader)
{
    // Every requested step gets an entry first, so one without a column or numbers ends up with
    // absent values instead of missing from the map.
    std::map<QString, StepStats> fresh;
    for (const QString &step : steps)
        fresh[step] = {};

    std::optional<CacheKey> key;
    const QFileInfo plain(master_file);
    const QFileInfo twin(twin_path(master_file));
    if (plain.exists() || twin.exists()) {
        // The times are taken before the table is read, so a change made during the read makes the
        // next call compute again. A missing copy has an invalid time, so its appearing also
        // changes the key.
        key = CacheKey {master_file, plain.exists() ? plain.lastModified() : QDateTime(),
                        twin.exists() ? twin.lastModified() : QDateTime(), steps};
    }
    // The test for a key comes first because two empty optionals compare equal: without it, a path
    // with neither copy would count as cached.
    if (key && key == stats_cache_key_)
        return Outcome::Cached;

    // Times the surgeon marked as atypical never set an average or a best.
    const std::optional<CaseTable> read = reader ? reader(master_file) : std::nullopt;
    const std::optional<CaseTable> table
        = read ? std::optional<CaseTable>(without_atypical_times(*read)) : std::nullopt;
    if (!table || table->row_count() == 0) {
        stats_ = std::move(fresh);
        avg_total_time_.reset();
        avg_best10_total_time_.reset();
        best_total_time_.reset();
        // With no key held, the next call asks the reader again even if the files are unchanged.
        stats_cache_key_.reset();
        return Outcome::NoData;
    }

    std::optional<double> avg_total;
    std::optional<double> best10_total;
    std::optional<double> best_total;
    try {
        const QString total_column = case_columns::TOTAL_TIME;
        if (table->has_column(total_column)) {
            const std::vector<double> totals = table->numbers(total_column);
            avg_total = mean(totals);
            best10_total = mean_of_best10(totals);
            if (!totals.empty())
                best_total = *std::min_element(totals.begin(), totals.end());
        }
        for (const QString &step : steps) {
            const QString column = step_to_csv_col(step);
            if (!table->has_column(column))
                continue;
            const std::vector<double> values = table->numbers(column);
            if (values.empty())
                continue;
            StepStats &entry = fresh[step];
            entry.avg = mean(values);
            entry.best = *std::min_element(values.begin(), values.end());
            entry.avg_best10 = mean_of_best10(values);
        }
    } catch (const std::exception &e) {
        std::printf("Error calculating stats: %s\n", e.what());
        std::fflush(stdout);
    }

    stats_ = std::move(fresh);
    avg_total_time_ = avg_total;
    avg_best10_total_time_ = best10_total;
    best_total_time_ = best_total;
    stats_cache_key_ = key;
    return Outcome::Computed;
}

SumOfBest StepStatistics::sum_of_best(const QStringList &steps) const
{
    SumOfBest out;
    out.best_total = best_total_time_;
    for (const QString &step : steps) {
        const StepStats s = get(step);
        StepTimeSave save {step, s.best, s.avg, std::nullopt};
        if (s.best && s.avg) // the mean is never below the minimum, bar rounding
            save.possible_time_save = std::max(0.0, *s.avg - *s.best);
        // The sum stays absent until a first best turns up. Bests of 10 and 12 beside a step
        // without one give 22, with one step left out.
        if (s.best)
            out.sum_of_best = out.sum_of_best.value_or(0.0) + *s.best;
        else
            ++out.steps_without_best;
        out.steps.push_back(std::move(save));
    }
    return out;
}

StepStats StepStatistics::get(const QString &step) const
{
    const auto it = stats_.find(step);
    return it == stats_.end() ? StepStats {} : it->second;
}

void StepStatistics::ensure_entry(const QString &step)
{
    // Existing values stay untouched. The next load that isn't answered from the cache replaces
    // the whole map, so the entry lasts only if that load's step list names it.
    stats_.try_emplace(step);
}

std::optional<double> StepStatistics::comparison_value(const QString &step, bool best10) const
{
    const StepStats s = get(step);
    return best10 ? s.avg_best10 : s.avg;
}

QString StepStatistics::avg_cell_text(const QString &step, bool best10) const
{
    return format_stat_cell(comparison_value(step, best10));
}

QString StepStatistics::best_cell_text(const QString &step) const
{
    return format_stat_cell(get(step).best);
}

QString StepStatistics::total_line_text(bool best10) const
{
    if (best10 && avg_best10_total_time_)
        return QStringLiteral("avg best 10 total: ") + format_mmss(avg_best10_total_time_);
    if (!best10 && avg_total_time_)
        return QStringLiteral("avg total: ") + format_mmss(avg_total_time_);
    return QStringLiteral("avg total: -");
}

} // namespace tvm
