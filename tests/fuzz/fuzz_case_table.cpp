// The case-table reader: any bytes a user or a spreadsheet program may leave in a case table.
// A table that reads must also write, and what it writes must read back to the same bytes:
// otherwise the next save of a case would damage the table.
#include "core/cases/case_table.h"
#include "fuzz_scratch.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tvm::CaseTable table;
    try {
        table = tvm::CaseTable::parse(tvm::fuzz::bytes_of(data, size));
    } catch (const std::exception &) {
        return 0;
    }
    for (const QString &column : table.columns())
        (void)table.numbers(column);
    for (int r = 0; r < table.row_count(); ++r)
        for (int c = 0; c < table.column_count(); ++c)
            (void)table.cell(r, c).value();

    const QByteArray written = table.to_csv("\n");
    try {
        const tvm::CaseTable again = tvm::CaseTable::parse(written);
        if (again.to_csv("\n") != written)
            std::abort(); // a second save would change the table
    } catch (const std::exception &) {
        std::abort(); // the table written does not read back
    }
    return 0;
}
