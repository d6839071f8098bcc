// Reading and writing a 10,000-row case table: in memory, and through CaseStorage as a plain
// file and as an encrypted twin (read, decrypt, parse; check twin, encrypt, atomic write).
#include "core/cases/case_storage.h"
#include "core/cases/case_table.h"
#include "core/crypto/encryption_handler.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int ROWS = 10000;

const QStringList STEP_COLUMNS = {"Main wound", "Rhexis", "Hydro", "Cracks",      "Quads",
                                  "Cortex",     "IOL",    "Visco", "Check wounds"};

// Builds its rows by arithmetic alone, with no random source, so each run measures the same data.
// Cells are set by position: columns 0 to 4 are the fixed ones and the steps follow from 5.
tvm::CaseTable make_table()
{
    QStringList columns = {"Name", "Date", "Eye", "Modifiers", "Total time"};
    columns += STEP_COLUMNS;
    tvm::CaseTable table(columns);
    for (int r = 0; r < ROWS; ++r) {
        const int row = table.add_row();
        table.set_cell(row, 0,
                       tvm::Cell::of_text(QStringLiteral("%1").arg(r, 6, 10, QLatin1Char('0'))));
        // Days run from 01 to 28 and start again: row 27 gets 28 and row 28 gets 01.
        table.set_cell(row, 1,
                       tvm::Cell::of_text(
                           QStringLiteral("2024-03-%1").arg(1 + r % 28, 2, 10, QLatin1Char('0'))));
        table.set_cell(row, 2,
                       tvm::Cell::of_text(r % 2 ? QStringLiteral("OD") : QStringLiteral("OS")));
        // Every fifth row gets a value with a comma in it, which CSV has to quote, so that path is
        // exercised in writing and parsing.
        table.set_cell(row, 3, tvm::Cell::of_text(r % 5 ? QString() : QStringLiteral("CC, R")));
        double total = 0;
        for (int s = 0; s < STEP_COLUMNS.size(); ++s) {
            // Leaves about one step cell in 17 unset, for instance step 7 of row 10, so empty
            // cells are covered too.
            if ((r + s) % 17 == 0)
                continue; // a step not timed
            // Values lie between 20 and about 162.7 s. Row 1, step 2 gives 20 + 59 / 7 = 28.43;
            // dividing by 7 leaves long fractions for the number formatting to deal with.
            const double v = 20.0 + ((r * 37 + s * 11) % 1000) / 7.0;
            total += v;
            table.set_cell(row, 5 + s, tvm::Cell::of_number(v));
        }
        // Set after the steps, because it sums only those that were timed.
        table.set_cell(row, 4, tvm::Cell::of_number(total));
    }
    return table;
}

// Builds the table once and returns a reference, so the benchmarks share the same rows without
// copying them.
const tvm::CaseTable &table()
{
    static const tvm::CaseTable t = make_table();
    return t;
}

void BM_ToCsv(benchmark::State &state)
{
    // Holds the size of the last output, since the length is not known before the first
    // conversion.
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray csv = table().to_csv();
        bytes = csv.size();
        benchmark::DoNotOptimize(csv.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ToCsv)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State &state)
{
    const QByteArray csv = table().to_csv();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvm::CaseTable::parse(csv));
    state.SetBytesProcessed(state.iterations() * csv.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// range(0): 0 plain, 1 encrypted.
struct StorageSetup
{
    // The callback copies the flag, because it lives on in the storage after the constructor's
    // parameter is gone.
    explicit StorageSetup(bool encrypted)
    {
        storage.set_encryption_handler(std::make_shared<const tvm::EncryptionHandler>(
            tvm::EncryptionHandler::from_key(QByteArray(32, '\x42'))));
        storage.set_encryption_setting([encrypted] { return encrypted; });
        path = dir.filePath(QStringLiteral("all_cases.csv"));
    }
    // Declared first and so destroyed last: the folder is removed only after the storage is gone.
    QTemporaryDir dir;
    tvm::CaseStorage storage;
    QString path;
};

void BM_SaveTable(benchmark::State &state)
{
    StorageSetup setup(state.range(0) != 0);
    setup.storage._save_csv_dataframe(table(), setup.path); // later saves check the twin
    for (auto _ : state)
        setup.storage._save_csv_dataframe(table(), setup.path);
    state.SetLabel(state.range(0) ? "encrypted" : "plain");
}
BENCHMARK(BM_SaveTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadTable(benchmark::State &state)
{
    StorageSetup setup(state.range(0) != 0);
    // Written once with the same setting, so the loop reads the form under test, plain or
    // encrypted.
    setup.storage._save_csv_dataframe(table(), setup.path);
    for (auto _ : state) {
        auto loaded = setup.storage._load_csv_dataframe(setup.path);
        // An empty result is tested first, since row_count() needs a table. Checking the count
        // keeps a short read from passing as a fast one.
        if (!loaded || loaded->row_count() != ROWS)
            state.SkipWithError("table did not read back");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetLabel(state.range(0) ? "encrypted" : "plain");
}
BENCHMARK(BM_LoadTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
