// The renaming of case folders when encryption is switched on or off, killed for real
// (SIGKILL) at random moments: switched one way, then the other, then killed again, the
// saved cases must end, after runs that finish, each in one folder under the name the setting
// asks for, every file of it there under that name with the content it was saved with.
#include "core/casefiles/case_folder.h"
#include "core/crypto/encryption_handler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <map>

namespace tvm {
namespace {

using test::read_file;
using test::write_file;

constexpr int CASES = 8;
constexpr int KILLS = 25;
constexpr int WAIT_MS = 60000;

// The kill delays and settings are drawn from this seed: a fresh one each run, printed, or
// the one in TVM_MIGRATION_KILL_SEED, so that a failing run can be replayed.
quint32 kill_seed()
{
    bool given = false;
    const quint32 seed = qEnvironmentVariable("TVM_MIGRATION_KILL_SEED").toUInt(&given);
    return given ? seed : QRandomGenerator::system()->generate();
}

QString date_of(int i)
{
    return QStringLiteral("2024-05-%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

QString mrn_of(int i)
{
    return QStringLiteral("MRN47%1").arg(i, 2, 10, QLatin1Char('0'));
}

QString readable_of(int i)
{
    return QStringLiteral("[CC] %1 %2[OD]").arg(date_of(i), mrn_of(i));
}

QByteArray table_of(int i)
{
    return QStringLiteral("Date,Laterality,Modifiers,Step\n%1,OD,CC,Rhexis\n")
        .arg(date_of(i))
        .toUtf8();
}

class MigrationKills : public ::testing::Test
{
protected:
    QString analyses() const { return data.file(QStringLiteral("Surgery_Analyses")); }

    // Cases saved while encryption was off: case file, table, video, trimmed video, drawing.
    void write_plain_cases()
    {
        for (int i = 0; i < CASES; ++i) {
            const QString folder = analyses() + "/" + readable_of(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString base = folder + "/" + readable_of(i);
            nlohmann::ordered_json doc;
            doc["version"] = "1.0";
            doc["metadata"] = {{"date", date_of(i).toStdString()},
                               {"name", mrn_of(i).toStdString()},
                               {"eye", "OD"},
                               {"surgery_mode", "cataract"},
                               {"modifiers", "CC"}};
            doc["video"] = {{"path", (base + ".mp4").toStdString()},
                            {"combined_path", (base + ".mp4").toStdString()}};
            write_file(base + ".casedata", QByteArray::fromStdString(doc.dump(2)));
            write_file(base + ".csv", table_of(i));
            write_file(base + ".mp4", "video " + QByteArray::number(i));
            write_file(base + " (trimmed 1).mp4", "trimmed " + QByteArray::number(i));
            write_file(base + "_retinal-drawing.png", "\x89PNG drawing " + QByteArray::number(i));
        }
    }

    // Starts the migration and waits for its "ready".
    void start(QProcess &run, bool on)
    {
        run.setProgram(QStringLiteral(TVM_RELIABILITY_MIGRATE));
        run.setArguments({data.path(), on ? QStringLiteral("on") : QStringLiteral("off")});
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start();
        QByteArray output;
        while (!output.contains("ready\n") && run.waitForReadyRead(WAIT_MS))
            output += run.readAllStandardOutput();
        ASSERT_TRUE(output.contains("ready\n")) << run.errorString().toStdString();
    }

    // Runs the migration to its end; gives the microseconds from "ready" to the exit.
    qint64 run_to_end(bool on)
    {
        QProcess run;
        start(run, on);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(run.waitForFinished(WAIT_MS));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        const QString output = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_FALSE(output.contains("MRN47")) << output.toStdString();
        EXPECT_FALSE(output.contains("keeps its name")) << output.toStdString();
        return clock.nsecsElapsed() / 1000;
    }

    // Every case in one folder named for the setting, each of its files named after it and
    // holding what was saved (compared with the literals above), the case file pointing at
    // the folder's video; with encryption on, no MRN in a name and no plaintext patient file.
    void expect_every_case_complete(bool on)
    {
        QStringList expected_folders;
        for (int i = 0; i < CASES; ++i)
            expected_folders << (on ? case_pseudonym(key, readable_of(i)) : readable_of(i));
        expected_folders.sort();
        ASSERT_EQ(QDir(analyses()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                  expected_folders);
        for (int i = 0; i < CASES; ++i) {
            SCOPED_TRACE(readable_of(i).toStdString());
            const QString name = on ? case_pseudonym(key, readable_of(i)) : readable_of(i);
            const QString folder = analyses() + "/" + name;
            std::map<QString, QByteArray> contents;
            for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                ASSERT_TRUE(file.startsWith(name)) << file.toStdString();
                EXPECT_FALSE(on && file.contains("MRN")) << file.toStdString();
                QString rest = file.mid(name.size());
                QByteArray bytes = read_file(folder + "/" + file);
                if (rest.endsWith(".enc")) {
                    rest.chop(4);
                    bytes = key.decrypt_data(bytes);
                } else {
                    EXPECT_FALSE(on && !rest.endsWith(".mp4"))
                        << "plaintext " << file.toStdString();
                }
                EXPECT_EQ(contents.count(rest), 0u) << "twice: " << rest.toStdString();
                contents[rest] = bytes;
            }
            ASSERT_EQ(contents.size(), 5u);
            EXPECT_EQ(contents[".mp4"], "video " + QByteArray::number(i));
            EXPECT_EQ(contents[" (trimmed 1).mp4"], "trimmed " + QByteArray::number(i));
            EXPECT_EQ(contents[".csv"], table_of(i));
            EXPECT_EQ(contents["_retinal-drawing.png"], "\x89PNG drawing " + QByteArray::number(i));
            const auto doc = nlohmann::ordered_json::parse(contents[".casedata"].toStdString());
            EXPECT_EQ(doc["metadata"]["name"], mrn_of(i).toStdString());
            EXPECT_EQ(doc["video"]["path"], (folder + "/" + name + ".mp4").toStdString());
            EXPECT_EQ(doc["video"]["combined_path"], (folder + "/" + name + ".mp4").toStdString());
        }
    }

    test::ScopedDataDir data;
    const EncryptionHandler key = EncryptionHandler::from_key(QByteArray(32, '\x2a'));
};

TEST_F(MigrationKills, KilledWhileSwitchingEitherWayEveryCaseEndsCompleteUnderItsRightName)
{
    write_plain_cases();
    // How long a whole switch takes here, each way, so that the kills land within one.
    const qint64 first_on_us = run_to_end(true); // encrypts every plaintext file too
    expect_every_case_complete(true);
    const qint64 off_us = run_to_end(false);
    expect_every_case_complete(false);
    const qint64 on_us = run_to_end(true);
    expect_every_case_complete(true);

    const quint32 seed = kill_seed();
    std::cout << "[ seed     ] TVM_MIGRATION_KILL_SEED=" << seed << " (a switch takes "
              << first_on_us << " us the first time, then " << on_us << " us on, " << off_us
              << " us off)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("replay with TVM_MIGRATION_KILL_SEED=" + std::to_string(seed));
    QRandomGenerator random(seed);

    // Mostly switched the other way each time; now and then the same way again (a switch
    // cut short and started again).
    bool on = true;
    int killed = 0;
    for (int k = 0; k < KILLS; ++k) {
        if (random.bounded(4) != 0)
            on = !on;
        const qint64 span = std::max<qint64>(on ? on_us : off_us, 200);
        QProcess run;
        start(run, on);
        QThread::usleep(unsigned(random.bounded(int(span))));
        run.kill();
        ASSERT_TRUE(run.waitForFinished(WAIT_MS));
        killed += run.exitStatus() == QProcess::CrashExit ? 1 : 0;
    }
    std::cout << "[ stats    ] " << killed << " of " << KILLS << " runs killed before their end"
              << std::endl;

    // Runs that finish, each way: every case complete, under the right names.
    run_to_end(on);
    expect_every_case_complete(on);
    run_to_end(!on);
    expect_every_case_complete(!on);
    run_to_end(on);
    expect_every_case_complete(on);
}

} // namespace
} // namespace tvm
