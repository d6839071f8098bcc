// The case browser at 1,000 saved cases, each an encrypted case file in its own pseudonymous
// case folder: listing them (every case file read and decrypted) and filling the dialog,
// offscreen. The list must build in well under a second. Run: bench/case_browser_bench [cases]
#include "core/casefiles/case_folder.h"
#include "core/casefiles/saved_cases.h"
#include "core/crypto/encryption_handler.h"
#include "ui/casefiles/case_browser_dialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

// Writes the case files, then runs five rounds of listing, building the dialog and searching, and
// prints the means. The files are written once and outside the timing, so the rounds all read the
// same set.
int main(int argc, char **argv)
{
    // Has to come before the QApplication, which loads its platform plugin on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cases = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir data;
    // list_saved_cases is not given a folder, so this variable is what points it at the temporary
    // one.
    qputenv("TAVIMORA_DATA_DIR", data.path().toUtf8());
    const auto handler = tvm::EncryptionHandler::from_key(QByteArray(32, '\x11'));

    // A case file as a save writes it: nine step records, the drawing fields empty.
    for (int i = 0; i < cases; ++i) {
        const QString mrn = QStringLiteral("MRN%1").arg(100000 + i);
        // Days stop at 28, so each date exists in its month: case 13 becomes 2025-02-14.
        const QString date = QStringLiteral("2025-%1-%2")
                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        const QString readable = QStringLiteral("[CC] %1 %2[OD]").arg(date, mrn);
        // The pseudonym names both the folder and the file in it. The record number differs for
        // each case, so each readable name is different as well.
        const QString name = tvm::case_pseudonym(handler, readable);
        const QString folder = data.filePath(QStringLiteral("Surgery_Analyses/") + name);
        QDir().mkpath(folder);
        nlohmann::ordered_json doc;
        doc["version"] = "1.0";
        doc["metadata"] = {{"date", date.toStdString()},
                           {"name", mrn.toStdString()},
                           {"eye", "OD"},
                           {"surgery_mode", "cataract"},
                           {"modifiers", "CC"},
                           {"saved_at", "2025-01-01T10:00:00"}};
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        // Steps start every 60 s and last 55.5 s, so the ninth runs from 480 to 535.5. That fits
        // the 540.0 written as step_start below. The braces hold a plain list and not name and
        // value pairs, so each record becomes a JSON array.
        for (int s = 0; s < 9; ++s)
            records.push_back(
                {date.toStdString(), "OD", "CC", "Step", s * 60.0, s * 60.0 + 55.5, 55.5});
        doc["timing"] = {{"current_step", 9}, {"step_start", 540.0}, {"records", records}};
        doc["annotations"] = nlohmann::ordered_json::array();
        // The file object ends with the loop body, which flushes and closes it before the listing
        // reads it.
        QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".casedata.enc"));
        file.open(QIODevice::WriteOnly);
        file.write(handler.encrypt_data(QByteArray::fromStdString(doc.dump(2))));
    }

    constexpr int ROUNDS = 5;
    double list_ms = 0.0;
    double dialog_ms = 0.0;
    double search_ms = 0.0;
    for (int round = 0; round < ROUNDS; ++round) {
        // One timer runs through the round and the readings are subtracted: 100, 130 and 135 ms
        // mean 100 for the list, 30 for the dialog and 5 for the search.
        QElapsedTimer t;
        t.start();
        int unreadable = 0;
        auto listed = tvm::list_saved_cases(&handler, &unreadable);
        const qint64 listed_ns = t.nsecsElapsed();
        // A listing that missed cases would look faster than it is, so the run stops with an error
        // instead of printing figures. It must come before the move below, which takes the list
        // away.
        if (int(listed.size()) != cases || unreadable != 0) {
            std::fprintf(stderr, "listed %zu of %d cases\n", listed.size(), cases);
            return 1;
        }
        // A new dialog for each round, so each one starts with an empty search. It is destroyed
        // after the last reading and does not count.
        tvm::CaseBrowserDialog dialog(std::move(listed), unreadable);
        const qint64 shown_ns = t.nsecsElapsed();
        // setText emits its change signal before it returns, so directly connected slots fall
        // inside the reading. Of the default 1,000 cases, the 100 from MRN100400 to MRN100499
        // contain this text.
        dialog.search()->setText(QStringLiteral("MRN1004"));
        const qint64 searched_ns = t.nsecsElapsed();
        list_ms += listed_ns / 1e6;
        dialog_ms += (shown_ns - listed_ns) / 1e6;
        search_ms += (searched_ns - shown_ns) / 1e6;
    }
    std::printf("case browser, %d encrypted cases, mean of %d runs:\n", cases, ROUNDS);
    std::printf("  list (read + decrypt + parse): %8.1f ms\n", list_ms / ROUNDS);
    std::printf("  dialog filled:                 %8.1f ms\n", dialog_ms / ROUNDS);
    std::printf("  search typed:                  %8.1f ms\n", search_ms / ROUNDS);
    std::printf("  list and dialog together:      %8.1f ms (%.2f of a second)\n",
                (list_ms + dialog_ms) / ROUNDS, (list_ms + dialog_ms) / ROUNDS / 1000.0);
    return 0;
}
