#include "app/crash_reporter.h"
#include "app/key_map.h"
#include "app/layout_rules.h"
#include "core/drawing/surgery_mode.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tvm;

TEST(KeyMap, ShortcutsReferenceListsKeysInItsOrder)
{
    const QString html = keyboard_shortcuts_html();
    const QStringList order = {
        "Mark current step done", "Play / pause",    "Undo last step",  "Step backward one frame",
        "Step forward one frame", "Add annotation",  "Set trim start",  "Set trim end",
        "Cycle playback speed",   "Count a handoff", "Lock application"};
    qsizetype last = -1;
    for (const QString &entry : order) {
        const qsizetype at = html.indexOf(entry);
        ASSERT_GT(at, last) << entry.toStdString();
        last = at;
    }
    EXPECT_TRUE(html.contains("padding: 2px 16px 2px 0"));
    EXPECT_TRUE(html.contains("<b>Ctrl+L</b>"));
}

TEST(LayoutRules, TabDecidesVideoPanelAndStretch)
{
    // Tabs: 0 Analysis, 1 Setup, 2 Timer, 3 Results, 4 Retinal Drawing.
    EXPECT_FALSE(layout::split_for_tab(0, false).video_visible);
    EXPECT_EQ(layout::split_for_tab(1, false), (layout::PanelSplit {true, 3, 1}));
    EXPECT_EQ(layout::split_for_tab(3, false), (layout::PanelSplit {true, 3, 1}));
    EXPECT_EQ(layout::split_for_tab(4, true), (layout::PanelSplit {true, 1, 3}));
}

TEST(LayoutRules, OverlayCentredTwentyPixelsAboveBottom)
{
    EXPECT_EQ(layout::overlay_position({800, 500}), QPoint(260, 420));
    EXPECT_EQ(layout::overlay_position({281, 100}), QPoint(0, 20));
    // Narrower than the controls: floor division keeps it centred (Python-style rounding).
    EXPECT_EQ(layout::overlay_position({279, 100}), QPoint(-1, 20));
}

TEST(SurgeryMode, OnlyVitreoretinalSurvivesNormalisation)
{
    EXPECT_EQ(surgery::normalize_mode("vitreoretinal"), "vitreoretinal");
    for (const char *other : {"cataract", "retina", "", "Vitreoretinal"})
        EXPECT_EQ(surgery::normalize_mode(other), "cataract") << other;
}

TEST(CaseFolderName, BuildsAndCleansTheName)
{
    struct Case
    {
        surgery::CaseKey key;
        QString expected;
    };
    const Case cases[] = {
        {{"2024-03-05", "CC", "N", "OD"}, "[CC] 2024-03-05 N[OD]"},
        {{"2024-03-05", "", "N", "OD"}, " 2024-03-05 N[OD]"},
        {{"2024-03-05", "", "a/b\\c", "OS"}, " 2024-03-05 a_b_c[OS]"},
        {{"2024-03-05", "x:y", "<n>|?*\"", "OD"}, "[x_y] 2024-03-05 _n_____[OD]"},
        {{"2024-03-05", "", "tab\tname", "OD"}, " 2024-03-05 tab_name[OD]"},
        {{"2024-03-05", "", "N", ""}, " 2024-03-05 N[]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(surgery::case_folder_name(c.key), c.expected) << c.expected.toStdString();
}

TEST(DrawingExportPath, DefaultsToCaseFolderWithUnnamedSubstitute)
{
    const surgery::CaseKey key {"2024-03-05", "CC", "", "OD"};
    EXPECT_EQ(surgery::drawing_export_path(key, std::nullopt, "/data/Surgery_Analyses"),
              "/data/Surgery_Analyses/[CC] 2024-03-05 Unnamed surgery[OD]/"
              "[CC] 2024-03-05 Unnamed surgery[OD]_retinal-drawing.png");

    const surgery::CaseKey slash {"2024-03-05", "", "A/B", "OS"};
    EXPECT_EQ(surgery::drawing_export_path(slash, std::nullopt, "/d"),
              "/d/ 2024-03-05 A_B[OS]/ 2024-03-05 A_B[OS]_retinal-drawing.png");
}

TEST(DrawingExportPath, ContextAppliesOnlyWhileCaseFieldsMatch)
{
    const surgery::CaseKey key {"2024-03-05", "CC", "N1", "OD"};
    const auto context = surgery::context_for_case_file(
        "/cases/[CC] 2024-03-05 N1[OD]/[CC] 2024-03-05 N1[OD].casedata.enc", key);
    EXPECT_EQ(context.path,
              "/cases/[CC] 2024-03-05 N1[OD]/[CC] 2024-03-05 N1[OD]_retinal-drawing.png");
    EXPECT_EQ(surgery::drawing_export_path(key, context, "/elsewhere"), context.path);

    surgery::CaseKey edited = key;
    edited.eye = "OS";
    EXPECT_TRUE(
        surgery::drawing_export_path(edited, context, "/elsewhere").startsWith("/elsewhere/"));

    // A context made with an empty name never matches: the lookup uses "Unnamed surgery".
    const surgery::CaseKey unnamed {"2024-03-05", "CC", "", "OD"};
    const auto unnamed_context = surgery::context_for_case_file("/c/x.casedata", unnamed);
    EXPECT_EQ(unnamed_context.path, "/c/x_retinal-drawing.png");
    EXPECT_NE(surgery::drawing_export_path(unnamed, unnamed_context, "/e"), unnamed_context.path);
}

TEST(CrashDsn, ParsesUsableAddressesAndRefusesOthers)
{
    const auto dsn = CrashDsn::parse("https://pub123:secret@o1.ingest.example.io/42");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->public_key, "pub123");
    EXPECT_EQ(dsn->project_id, "42");
    EXPECT_EQ(dsn->store_url().toString(), "https://o1.ingest.example.io/api/42/store/");
    EXPECT_FALSE(dsn->auth_header("c/1").contains("secret"));

    const auto with_path = CrashDsn::parse("https://k@127.0.0.1:9000/sub/path/7");
    ASSERT_TRUE(with_path);
    EXPECT_EQ(with_path->store_url().toString(), "https://127.0.0.1:9000/sub/path/api/7/store/");

    // Reports leave the machine only over TLS.
    for (const char *bad : {"", "not a url", "ftp://k@host/1", "http://k@host/1", "https://host/1",
                            "https://k@host/", "https://k@/1"})
        EXPECT_FALSE(CrashDsn::parse(bad)) << bad;
}

TEST(CrashEvent, CarriesReleaseEnvironmentAndExceptionButNoPersonalData)
{
    CrashReporterOptions options;
    options.release = "1.0.8";
    options.environment = "staging";
    const QByteArray body = make_exception_event("std::runtime_error", "boom", options,
                                                 "0123456789abcdef0123456789abcdef",
                                                 QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    const QJsonObject event = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(event["release"].toString(), "1.0.8");
    EXPECT_EQ(event["environment"].toString(), "staging");
    EXPECT_EQ(event["event_id"].toString().size(), 32);
    const QJsonObject exception = event["exception"].toObject()["values"].toArray()[0].toObject();
    EXPECT_EQ(exception["type"].toString(), "std::runtime_error");
    EXPECT_EQ(exception["value"].toString(), "boom");
    for (const char *absent : {"user", "server_name", "request", "contexts", "spans"})
        EXPECT_FALSE(event.contains(absent)) << absent;
    EXPECT_NE(event["type"].toString(), "transaction");
}
