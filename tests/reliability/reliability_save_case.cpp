// The "save case" of the main window run as a child of the crash-safety test, under a
// file-size limit that stands for a full disk: its prompts are answered with their defaults
// and reported as "prompt <title> | <details>" lines. Its own program, since the save brings
// in the video libraries that the killed writer need not load each time it starts.
//
//   reliability_save_case <data_dir>

#include "reliability_files.h"

#include "base/error.h"
#include "base/prompts.h"
#include "core/casefiles/case_saver.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace tvm;
using namespace tvm::reliability;

namespace {

// Answers every prompt with its default and reports it as "prompt <title> | <details>".
class ReportingPrompts final : public Prompts
{
public:
    Box::StandardButton message(QWidget *, Box::Icon, const QString &title, const QString &,
                                Box::StandardButtons, Box::StandardButton default_button,
                                const QString &details) override
    {
        report(QStringLiteral("prompt %1 | %2").arg(title, details));
        return default_button == Box::NoButton ? Box::Ok : default_button;
    }
    int choose(QWidget *, Box::Icon, const QString &title, const QString &, const QStringList &,
               int default_index, const QList<int> &, const QString &) override
    {
        report(QStringLiteral("prompt %1 | ").arg(title));
        return default_index;
    }
    std::optional<QString> get_text(QWidget *, const QString &, const QString &, Box::Echo,
                                    const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> get_multiline_text(QWidget *, const QString &, const QString &,
                                              const QString &) override
    {
        return std::nullopt;
    }
    std::optional<int> get_int(QWidget *, const QString &, const QString &, int, int, int,
                               int) override
    {
        return std::nullopt;
    }
    std::optional<QString> get_item(QWidget *, const QString &, const QString &,
                                    const QStringList &, int, bool) override
    {
        return std::nullopt;
    }
    std::optional<QColor> get_color(QWidget *, const QColor &, const QString &) override
    {
        return std::nullopt;
    }
    QString open_file(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QStringList open_files(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString save_file(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString existing_directory(QWidget *, const QString &, const QString &) override { return {}; }
    int exec_dialog(QDialog &) override { return 0; }
};

// A case of two marked steps, modifier blank: its row goes into the plain table.
class OneCase final : public CaseSaverHost
{
public:
    explicit OneCase(QString video)
        : video_(std::move(video))
    { }

    CaseSnapshot snapshot() const override
    {
        CaseSnapshot s;
        s.fields = {QStringLiteral("2024-06-02"), QString(), QStringLiteral("900"),
                    QStringLiteral("OS")};
        s.steps = {QStringLiteral("Rhexis"), QStringLiteral("Phaco")};
        s.records = {{s.fields.date, s.fields.eye, QString(), s.steps[0], 0.5, 1.75, 1.25},
                     {s.fields.date, s.fields.eye, QString(), s.steps[1], 1.75, 3.0, 1.25}};
        s.current_step = 2;
        s.step_start = 3.0;
        s.video_path = video_;
        s.crop_start = 0.5;
        s.crop_end = 3.5;
        return s;
    }
    // A save that gets as far as the trim would run ffmpeg; the disk must stop it before.
    QStringList encoder_args() const override { throw Error(QStringLiteral("trim not expected")); }

private:
    QString video_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data_dir>\n", argv[0]);
        return 2;
    }
    const QString data_dir = QString::fromLocal8Bit(argv[1]);
    qputenv("TAVIMORA_DATA_DIR", QFile::encodeName(data_dir));
    // A case of two marked steps, modifier blank: its row goes into the plain table.
    const QString video = QDir(data_dir).filePath(QStringLiteral("source.mp4"));
    QFile source(video);
    if (!source.open(QIODevice::WriteOnly) || source.write("not a real video") < 0)
        return 3;
    source.close();

    OneCase host(video);
    ReportingPrompts prompts;
    CaseStorage storage;
    storage.set_encryption_setting([] { return false; });
    CaseSaver saver(storage, prompts, nullptr, host);
    saver.save_case();
    report(QStringLiteral("save-case returned"));
    return 0;
}
