#pragma once

#include "core/cases/case_table.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tvm {

// The surgeon's history for one step, in seconds; each value absent without history.
struct StepStats
{
    std::optional<double> avg;
    std::optional<double> best;
    std::optional<double> avg_best10;

    bool operator==(const StepStats &) const = default;
};

// What one step's history says the average case could gain: the best split, the average and
// the possible time save (average - best, never below 0). All absent without history.
struct StepTimeSave
{
    QString step;
    std::optional<double> best;
    std::optional<double> avg;
    std::optional<double> possible_time_save;

    bool operator==(const StepTimeSave &) const = default;
};

// The best case the history shows step by step: the sum of every step's best split, beside
// the fastest whole case ("Total time") of the same table.
struct SumOfBest
{
    std::vector<StepTimeSave> steps; // in step-list order
    // Over the steps that have a best; absent when none has one.
    std::optional<double> sum_of_best;
    int steps_without_best = 0; // steps left out of the sum for want of history
    std::optional<double> best_total;

    bool operator==(const SumOfBest &) const = default;
};

// Reads a master case table (plain file or its encrypted twin); nothing when the table is
// missing or unreadable. The window passes its case storage's reader.
using CaseTableReader = std::function<std::optional<CaseTable>(const QString &path)>;

// The step statistics and case totals of the master case table, with the cache that keeps an
// unchanged table from being read (and decrypted) again. Owned by the timing controller.
class StepStatistics final
{
public:
    // What one load_stats call did.
    enum class Outcome { Cached, Computed, NoData };

    // Recomputes from `master_file` unless its copies (the plain file and the ".enc" twin,
    // whichever exist), their modification times and `steps` are what the previous
    // computation saw. Which copy counts is the reader's business.
    Outcome load_stats(const QString &master_file, const QStringList &steps,
                       const CaseTableReader &reader);

    // Entry of a step, all values absent for an unknown name.
    StepStats get(const QString &step) const;
    // Gives a step added during a case an (empty) entry unless it has one.
    void ensure_entry(const QString &step);
    // "avg", or "avg_best10" in best-ten mode.
    std::optional<double> comparison_value(const QString &step, bool best10) const;

    std::optional<double> avg_total_time() const { return avg_total_time_; }
    std::optional<double> avg_best10_total_time() const { return avg_best10_total_time_; }
    // The fastest "Total time" of the table.
    std::optional<double> best_total_time() const { return best_total_time_; }
    // Every step's possible time save and the sum of the steps' best splits. Derived only:
    // nothing of it is stored.
    SumOfBest sum_of_best(const QStringList &steps) const;
    const std::map<QString, StepStats> &stats() const { return stats_; }

    // Texts of the step table's "avg" and "best" cells.
    QString avg_cell_text(const QString &step, bool best10) const;
    QString best_cell_text(const QString &step) const;
    // The total line under the case clock.
    QString total_line_text(bool best10) const;

    // Mean of all values, and mean of the smallest min(10, n); absent for no value.
    static std::optional<double> mean(const std::vector<double> &values);
    static std::optional<double> mean_of_best10(std::vector<double> values);

    struct CacheKey
    {
        QString path; // the plain path
        QDateTime plain_modified; // invalid when the copy is missing
        QDateTime twin_modified;
        QStringList steps;
        bool operator==(const CacheKey &) const = default;
    };
    const std::optional<CacheKey> &cache_key() const { return stats_cache_key_; }

private:
    std::map<QString, StepStats> stats_;
    std::optional<double> avg_total_time_;
    std::optional<double> avg_best10_total_time_;
    std::optional<double> best_total_time_;
    std::optional<CacheKey> stats_cache_key_;
};

} // namespace tvm
