// Research exports of a saved case: step segments, per-frame phases from real frame times,
// the annotation document read back, the split table with its judgements, and the frame
// times ffprobe reports for generated videos.
#include "base/error.h"
#include "core/casefiles/case_export.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>

using namespace tvm;

namespace {

StepRecord record(const QString &step, double start, double end)
{
    return {QStringLiteral("2024-05-01"),
            QStringLiteral("OD"),
            QStringLiteral("CC"),
            step,
            start,
            end,
            end - start};
}

// Frame times of a constant-rate video: n frames at `fps`.
std::vector<double> constant_rate(int frames, int fps)
{
    std::vector<double> times;
    for (int i = 0; i < frames; ++i)
        times.push_back(double(i) / fps);
    return times;
}

QByteArray lines(std::initializer_list<const char *> items)
{
    QByteArray out;
    for (const char *line : items)
        out += QByteArray(line) + '\n';
    return out;
}

TEST(CaseExport, FormatNames)
{
    EXPECT_EQ(case_export_format("phases"), CaseExportFormat::Phases);
    EXPECT_EQ(case_export_format("eaf"), CaseExportFormat::Eaf);
    EXPECT_EQ(case_export_format("csv"), CaseExportFormat::Csv);
    for (const char *bad : {"", "CSV", "xml", "phase"})
        EXPECT_FALSE(case_export_format(bad)) << bad;
}

TEST(CaseExport, SegmentsNeverOverlap)
{
    struct Case
    {
        const char *what;
        std::vector<StepRecord> records;
        std::vector<StepSegment> expected;
    };
    const std::vector<Case> cases {
        {"marks in order",
         {record("A", 0.0, 1.0), record("B", 1.0, 2.5)},
         {{"A", 0.0, 1.0}, {"B", 1.0, 2.5}}},
        {"a step scrubbed back runs nowhere",
         {record("A", 0.0, 2.0), record("B", 2.0, 1.5), record("C", 1.5, 3.0)},
         {{"A", 0.0, 1.5}, {"C", 1.5, 3.0}}},
        {"a later start takes over; the rest of the earlier step is not resumed",
         {record("A", 0.0, 3.0), record("B", 1.0, 2.0)},
         {{"A", 0.0, 1.0}, {"B", 1.0, 2.0}}},
        {"two steps starting together: the later mark wins",
         {record("A", 1.0, 2.0), record("B", 1.0, 2.0)},
         {{"B", 1.0, 2.0}}},
        {"marking order does not matter, time order does",
         {record("B", 2.0, 3.0), record("A", 0.5, 2.0)},
         {{"A", 0.5, 2.0}, {"B", 2.0, 3.0}}},
        {"a gap between steps stays a gap",
         {record("A", 0.0, 1.0), record("B", 1.5, 2.0), record("C", 2.0, 2.0)},
         {{"A", 0.0, 1.0}, {"B", 1.5, 2.0}}},
        {"no records", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(step_segments(c.records), c.expected) << c.what;
}

TEST(CaseExport, PhasesFollowFrameTimes)
{
    // 25 fps: frames 0..9 at 0.00, 0.04, ... 0.36. A mark at exactly 0.12 starts the next
    // step on frame 3; 0.1 + 0.02 is not exactly 0.12 in binary and must land there too.
    const std::vector<StepRecord> records {record("Main wound", 0.08, 0.1 + 0.02),
                                           record("Rhexis", 0.12, 0.28)};
    EXPECT_EQ(phases_text(records, constant_rate(10, 25)),
              lines({"Frame\tPhase", "0\tidle", "1\tidle", "2\tMain wound", "3\tRhexis",
                     "4\tRhexis", "5\tRhexis", "6\tRhexis", "7\tidle", "8\tidle", "9\tidle"}));

    // Variable rate: the frames of the second second lie 0.5 s apart; a step from 1.2 to
    // 1.6 covers only the frame at 1.5, whatever a nominal rate would say.
    const std::vector<double> vfr {0.0, 0.5, 1.0, 1.5, 2.0};
    EXPECT_EQ(phases_text({record("Hydro", 1.2, 1.6)}, vfr),
              lines({"Frame\tPhase", "0\tidle", "1\tidle", "2\tidle", "3\tHydro", "4\tidle"}));

    // A name cannot break the layout.
    EXPECT_EQ(phases_text({record("Check\twounds\n", 0.0, 1.0)}, {0.0}),
              lines({"Frame\tPhase", "0\tCheck wounds "}));
    EXPECT_EQ(phases_text({}, {}), lines({"Frame\tPhase"}));
}

TEST(CaseExport, FrameTimesFromPackets)
{
    // Decode order, a packet the demuxer discards (edit list), a blank line.
    const QByteArray listing = "-0.080000,_D\n0.500000,K_\n0.660000,__\n\n0.580000,__\n"
                               "0.620000,K_\n";
    const auto times = frame_times_from_packets(listing);
    ASSERT_TRUE(times);
    ASSERT_EQ(times->size(), 4u);
    const double expected[] = {0.0, 0.08, 0.12, 0.16};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR((*times)[i], expected[i], 1e-9) << i;

    EXPECT_FALSE(frame_times_from_packets("0.540000,K_\nN/A,__\n0.620000,__\n"));
    EXPECT_EQ(frame_times_from_packets(""), std::vector<double> {});

    EXPECT_EQ(frame_times_from_frames("0.540000\n\n0.580000\n"), (std::vector<double> {0.0, 0.04}));
    EXPECT_THROW(frame_times_from_frames("0.5\nN/A\n"), Error);
}

// An element of the document: its name and attributes.
struct Element
{
    QString name;
    QXmlStreamAttributes attributes;
    QString text; // ANNOTATION_VALUE and PROPERTY only
    QString tier; // the TIER it lies in
};

std::vector<Element> read_elements(const QByteArray &xml)
{
    std::vector<Element> out;
    QXmlStreamReader reader(xml);
    QString tier;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        Element e {reader.name().toString(), reader.attributes(), {}, {}};
        if (e.name == QLatin1String("TIER"))
            tier = e.attributes.value("TIER_ID").toString();
        e.tier = tier;
        if (e.name == QLatin1String("ANNOTATION_VALUE") || e.name == QLatin1String("PROPERTY"))
            e.text = reader.readElementText();
        out.push_back(e);
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return out;
}

TEST(CaseExport, AnnotationDocumentReadsBack)
{
    EafInput input;
    input.records
        = {record("Rhexis", 0.0, 1.25), record("Phaco", 1.25, 2.5), record("Undone", 3.0, 2.0)};
    auto note = [](std::optional<double> t, const char *text) {
        Annotation a;
        a.timestamp = t;
        a.text = text;
        return a;
    };
    input.annotations = {note(2.0, "leak"), note(0.5, "tear <small> & \"odd\""),
                         note(std::nullopt, "no time"), note(2.0, "second"), note(2.3, "later")};
    input.video_path = QStringLiteral("/data/Surgery_Analyses/[CC] 2024 1 [OD]/[CC] 1 [OD].mp4");
    input.created = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
    const QByteArray xml = eaf_document(input);
    ASSERT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xml.toStdString();

    const std::vector<Element> elements = read_elements(xml);
    QStringList top; // children of ANNOTATION_DOCUMENT in order, repeats collapsed
    std::map<QString, qint64> slot_times;
    std::vector<qint64> slot_order;
    struct Annot
    {
        QString tier, id, value;
        qint64 start, end;
    };
    std::vector<Annot> annotations;
    QString last_used;
    const Element *document = nullptr;
    const Element *media = nullptr;
    const Element *type = nullptr;
    QStringList tier_types;
    for (const Element &e : elements) {
        if (e.name == "ANNOTATION_DOCUMENT")
            document = &e;
        if (e.name == "HEADER" || e.name == "TIME_ORDER" || e.name == "TIER"
            || e.name == "LINGUISTIC_TYPE") {
            if (top.isEmpty() || top.last() != e.name)
                top << e.name;
        }
        if (e.name == "TIER")
            tier_types << e.tier + "=" + e.attributes.value("LINGUISTIC_TYPE_REF").toString();
        if (e.name == "MEDIA_DESCRIPTOR")
            media = &e;
        if (e.name == "LINGUISTIC_TYPE")
            type = &e;
        if (e.name == "PROPERTY"
            && e.attributes.value("NAME") == QLatin1String("lastUsedAnnotationId"))
            last_used = e.text;
        if (e.name == "TIME_SLOT") {
            const QString id = e.attributes.value("TIME_SLOT_ID").toString();
            EXPECT_FALSE(slot_times.count(id)) << "duplicate " << id.toStdString();
            slot_times[id] = e.attributes.value("TIME_VALUE").toLongLong();
            slot_order.push_back(slot_times[id]);
        }
        if (e.name == "ALIGNABLE_ANNOTATION") {
            const QString r1 = e.attributes.value("TIME_SLOT_REF1").toString();
            const QString r2 = e.attributes.value("TIME_SLOT_REF2").toString();
            ASSERT_TRUE(slot_times.count(r1) && slot_times.count(r2)) << "refs declared above";
            annotations.push_back({e.tier,
                                   e.attributes.value("ANNOTATION_ID").toString(),
                                   {},
                                   slot_times[r1],
                                   slot_times[r2]});
        }
        if (e.name == "ANNOTATION_VALUE")
            annotations.back().value = e.text;
    }

    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->attributes.value("VERSION"), QLatin1String("3.0"));
    EXPECT_EQ(document->attributes.value("FORMAT"), QLatin1String("3.0"));
    EXPECT_EQ(document->attributes.value("DATE"), QLatin1String("2024-05-01T10:00:00+02:00"));
    EXPECT_TRUE(document->attributes.hasAttribute("AUTHOR"));
    EXPECT_EQ(document->attributes.value("http://www.w3.org/2001/XMLSchema-instance",
                                         "noNamespaceSchemaLocation"),
              QLatin1String("http://www.mpi.nl/tools/elan/EAFv3.0.xsd"));
    EXPECT_EQ(top, (QStringList {"HEADER", "TIME_ORDER", "TIER", "LINGUISTIC_TYPE"}));
    EXPECT_EQ(tier_types, (QStringList {"Steps=default-lt", "Notes=default-lt"}));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->attributes.value("LINGUISTIC_TYPE_ID"), QLatin1String("default-lt"));
    EXPECT_EQ(type->attributes.value("TIME_ALIGNABLE"), QLatin1String("true"));

    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->attributes.value("MIME_TYPE"), QLatin1String("video/mp4"));
    const QUrl url(media->attributes.value("MEDIA_URL").toString(), QUrl::StrictMode);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.toLocalFile(), input.video_path);
    EXPECT_EQ(media->attributes.value("RELATIVE_MEDIA_URL"),
              QLatin1String("./%5BCC%5D%201%20%5BOD%5D.mp4"));

    // Slots in time order, one per moment: the steps share their boundary at 1250 ms.
    EXPECT_EQ(slot_order, (std::vector<qint64> {0, 500, 1250, 1500, 2000, 2300, 2500, 3300}));
    ASSERT_EQ(annotations.size(), 5u);
    const std::vector<std::tuple<QString, QString, qint64, qint64>> expected {
        {"Steps", "Rhexis", 0, 1250},
        {"Steps", "Phaco", 1250, 2500},
        {"Notes", "tear <small> & \"odd\"", 500, 1500},
        {"Notes", "leak\nsecond", 2000, 2300}, // same moment joined, cut at the next note
        {"Notes", "later", 2300, 3300},
    };
    QStringList ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &[tier, value, start, end] = expected[i];
        EXPECT_EQ(annotations[i].tier, tier) << i;
        EXPECT_EQ(annotations[i].value, value) << i;
        EXPECT_EQ(annotations[i].start, start) << i;
        EXPECT_EQ(annotations[i].end, end) << i;
        ids << annotations[i].id;
    }
    EXPECT_EQ(ids, (QStringList {"a1", "a2", "a3", "a4", "a5"}));
    EXPECT_EQ(last_used, "5");
}

TEST(CaseExport, AnnotationDocumentWithoutVideoOrNotes)
{
    EafInput input;
    input.created = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    const std::vector<Element> elements = read_elements(eaf_document(input));
    QStringList names;
    for (const Element &e : elements)
        names << e.name;
    EXPECT_FALSE(names.contains("MEDIA_DESCRIPTOR"));
    EXPECT_FALSE(names.contains("TIME_SLOT"));
    EXPECT_EQ(names.count("TIER"), 2); // both tiers are there, empty
}

TEST(CaseExport, SplitTableJudgesAgainstEarlierCases)
{
    // Case tables store "Phaco" under "Quads". Rows of the case's own day and later ones are
    // not its history; neither is an undated row.
    const CaseTable table = CaseTable::parse("Name,Date,Eye,Modifiers,Total time,Rhexis,Quads\n"
                                             "1,2024-04-01,OD,CC,0,60.00,100.00\n"
                                             "2,2024-04-10,OS,CC,0,40.00,\n"
                                             "3,2024-05-01,OD,CC,0,10.00,10.00\n"
                                             "4,2024-06-01,OD,CC,0,5.00,5.00\n"
                                             "5,,OD,CC,0,1.00,1.00\n");
    const std::vector<StepRecord> records {
        record("Rhexis", 10.0, 49.0), record("Phaco", 49.0, 149.0),
        record("Cortex, \"I/A\"", 149.0, 150.0), record("Rhexis", 150.0, 205.5)};
    const auto history = history_before(table, QStringLiteral("2024-05-01"), records);
    EXPECT_EQ(history.at("Rhexis").avg, 50.0);
    EXPECT_EQ(history.at("Rhexis").best, 40.0);
    EXPECT_EQ(history.at("Phaco").avg, 100.0);
    EXPECT_EQ(history.at("Cortex, \"I/A\""), StepStats {});

    // 39 s beats the best 40: new best. 100 equals the average: slower, as it is not faster.
    // No history: no judgement. A step timed twice is judged twice against the same history.
    EXPECT_EQ(steps_csv(records, history, "\r\n"),
              "step,start,end,duration,judgement\r\n"
              "Rhexis,10.000,49.000,39.000,new best\r\n"
              "Phaco,49.000,149.000,100.000,slower\r\n"
              "\"Cortex, \"\"I/A\"\"\",149.000,150.000,1.000,\r\n"
              "Rhexis,150.000,205.500,55.500,slower\r\n");

    const auto faster
        = history_before(table, QStringLiteral("2024-04-11"), {record("Rhexis", 0.0, 45.0)});
    EXPECT_EQ(steps_csv({record("Rhexis", 0.0, 45.0)}, faster, "\n"),
              "step,start,end,duration,judgement\nRhexis,0.000,45.000,45.000,faster\n");

    // Without a date nothing is history.
    EXPECT_EQ(history_before(table, std::nullopt, records).at("Rhexis"), StepStats {});
}

// Videos made here with lavfi: the frame times ffprobe gives must match the frames a decoder
// delivers, whatever the rate.
class ProbeFrameTimes : public ::testing::Test
{
protected:
    QString path(const char *name) const { return dir_.filePath(name); }

    // The decoded frames' own times, for comparison.
    static std::vector<double> decoded_times(const QString &video)
    {
        QProcess p;
        p.start("ffprobe",
                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "frame=best_effort_timestamp_time", "-of", "default=noprint_wrappers=1:nokey=1",
                 video});
        p.waitForFinished(-1);
        return frame_times_from_frames(p.readAllStandardOutput());
    }

    QTemporaryDir dir_;
};

TEST_F(ProbeFrameTimes, ConstantRate)
{
    ASSERT_TRUE(test::make_test_video(path("cfr.mp4"), 2.0, 25));
    const std::vector<double> times = probe_frame_times(path("cfr.mp4"), "ffprobe");
    ASSERT_EQ(times.size(), 50u);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], double(i) / 25.0, 1e-6) << i;
}

TEST_F(ProbeFrameTimes, VariableRate)
{
    // 50 frames at 25 fps, then 20 frames 100 ms apart: 70 frames over 3.9 s, where a nominal
    // 25 fps would count 97.
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "70", "-vf",
         "settb=1/1000,setpts='if(lt(N,50),N*40,2000+(N-50)*100)'", "-fps_mode", "vfr",
         "-enc_time_base", "1/1000", "-c:v", "libx264", "-pix_fmt", "yuv420p", path("vfr.mp4")}));
    const std::vector<double> times = probe_frame_times(path("vfr.mp4"), "ffprobe");
    ASSERT_EQ(times.size(), 70u);
    EXPECT_NEAR(times[49], 1.96, 1e-6);
    EXPECT_NEAR(times[50], 2.0, 1e-6);
    EXPECT_NEAR(times[69], 3.9, 1e-6);
    EXPECT_EQ(times, decoded_times(path("vfr.mp4")));

    // The phases of that video: a step from 2.05 s to 2.25 s holds two frames (2.1, 2.2).
    const QByteArray phases = phases_text({record("Cracks", 2.05, 2.25)}, times);
    EXPECT_EQ(phases.count("\tCracks\n"), 2);
    EXPECT_TRUE(phases.contains("\n51\tCracks\n52\tCracks\n53\tidle\n"));
}

TEST_F(ProbeFrameTimes, CutWithoutReencodingAndMpegProgramStream)
{
    // A stream copy from 0.5 s keeps packets before it that the player drops (edit list).
    ASSERT_TRUE(test::make_test_video(path("src.mp4"), 2.0, 25));
    ASSERT_TRUE(
        test::run_ffmpeg({"-ss", "0.5", "-i", path("src.mp4"), "-c", "copy", path("cut.mp4")}));
    const std::vector<double> cut = probe_frame_times(path("cut.mp4"), "ffprobe");
    EXPECT_EQ(cut, decoded_times(path("cut.mp4")));
    EXPECT_LT(cut.size(), 50u);

    // MPEG program streams leave some packets without a time: the decoded frames count.
    ASSERT_TRUE(test::make_test_video(path("a.mpg"), 2.0, 25, "mpeg2video"));
    const std::vector<double> mpg = probe_frame_times(path("a.mpg"), "ffprobe");
    ASSERT_EQ(mpg.size(), 50u);
    EXPECT_DOUBLE_EQ(mpg.front(), 0.0);
    EXPECT_NEAR(mpg.back(), 49 * 0.04, 1e-6);
}

TEST_F(ProbeFrameTimes, Failures)
{
    test::write_file(path("not a video.mp4"), "plain text");
    EXPECT_THROW(probe_frame_times(path("not a video.mp4"), "ffprobe"), Error);
    EXPECT_THROW(probe_frame_times(path("missing.mp4"), "ffprobe"), Error);
    EXPECT_THROW(probe_frame_times(path("src.mp4"), path("no-ffprobe")), Error);
}

} // namespace
