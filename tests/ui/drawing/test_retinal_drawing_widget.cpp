// The retinal drawing widget: its tool bar, hints, eye selector, clear question, PNG
// rendering and export.
#include "ui/drawing/retinal_drawing_widget.h"

#include "base/error.h"
#include "drawing_test_support.h"
#include "env_guard.h"
#include "test_support.h"
#include "ui/drawing/retinal_canvas.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tvm;
using tvm::test::pixel;

namespace {

// The prompts come first because the widget is constructed with them. The spy starts with the
// widget, so its counts cover the whole test.
struct WidgetFixture : ::testing::Test
{
    test::RecordingPrompts prompts;
    RetinalDrawingWidget widget {prompts};
    QSignalSpy changed {&widget, &RetinalDrawingWidget::changed};

    // The log grows through a test and is not cleared between steps, so the indices and sizes
    // below count from the start of the test.
    const std::vector<test::ScriptedPrompts::Asked> &asked() const
    {
        return prompts.script.asked();
    }
};

// The last item has an unknown type and an extra key, and has to come back unchanged from
// document(). The laser's drag is long enough to reach the size limit on the exported image.
const drawing::Json SAMPLE = drawing::Json::parse(R"({"version": 2, "eye": "OS", "items": [
    {"type": "pen", "color": "#000000", "width": 4, "points": [[0.2, 0.2], [0.3, 0.25]]},
    {"type": "semantic", "object": "laser", "color": "#1565c0", "width": 4,
     "points": [[0.5, 0.5], [0.9, 0.5]]},
    {"type": "mystery", "points": [[0.6, 0.6], [0.7, 0.6]], "note": "kept"}]})");

} // namespace

// Five plain tools come first (pen, dotted, xline, label, eraser), then twelve objects from index
// 5 on, which makes 17. An object's tool name is "semantic:" followed by its key.
TEST_F(WidgetFixture, ToolListAndItsHints)
{
    QComboBox *tools = widget.tool_box();
    ASSERT_EQ(tools->count(), 17);
    EXPECT_EQ(tools->itemText(3), QLatin1String("Label + pointer"));
    EXPECT_EQ(tools->itemText(5), QLatin1String("Object: Retinal tear"));
    EXPECT_EQ(tools->itemData(16).toString(), QLatin1String("semantic:scleral_buckle"));
    EXPECT_EQ(tools->itemData(13, Qt::ToolTipRole).toString(),
              QLatin1String("Click and drag to place, orient, and size laser treatment"));
    EXPECT_EQ(tools->minimumContentsLength(), 22);
    EXPECT_EQ(widget.tool_hint()->text(), QLatin1String("Draw freehand on the retinal template."));

    struct Case
    {
        int index;
        const char *tool;
        const char *hint;
    };
    // Neighbouring cases have different hints, so a hint left over from the step before would be
    // noticed.
    const Case cases[] = {
        {4, "eraser", "Click or drag over a mark or object to remove it."},
        {13, "semantic:laser",
         "Click and drag to place Laser treatment (direction = orientation, length = size)."},
        {3, "label", "Drag a pointer, then enter its label."},
        {2, "xline", "Draw freehand on the retinal template."},
        {15, "semantic:pvr",
         "Click and drag to place Proliferative vitreoretinopathy (PVR) (direction = "
         "orientation, length = size)."},
        {1, "dotted", "Draw freehand on the retinal template."},
    };
    for (const Case &c : cases) {
        tools->setCurrentIndex(c.index);
        EXPECT_EQ(widget.canvas()->tool(), QLatin1String(c.tool));
        EXPECT_EQ(widget.tool_hint()->text(), QLatin1String(c.hint));
    }
    // An object key that is not in the list falls back to the word "object" in the hint.
    EXPECT_EQ(
        drawing_tool_hint(QStringLiteral("semantic:staphyloma")),
        QLatin1String("Click and drag to place object (direction = orientation, length = size)."));
}

TEST_F(WidgetFixture, WidthAndColours)
{
    EXPECT_EQ(widget.width_box()->value(), 4);
    EXPECT_EQ(widget.width_box()->minimum(), 1);
    EXPECT_EQ(widget.width_box()->maximum(), 14);
    EXPECT_EQ(widget.width_box()->suffix(), QLatin1String(" px"));
    // Only the spin box is set; its signal has to carry the value to the canvas.
    widget.width_box()->setValue(9);
    EXPECT_EQ(widget.canvas()->pen_width(), 9);

    const auto &swatches = widget.color_swatches();
    ASSERT_EQ(swatches.size(), 5);
    EXPECT_EQ(swatches[2]->toolTip(), QLatin1String("Blue"));
    EXPECT_EQ(swatches[4]->accessibleName(), QLatin1String("Yellow drawing color"));
    EXPECT_EQ(swatches[0]->size(), QSize(24, 24));
    // A click on a swatch sets the canvas colour and also recolours the More button, which shows
    // the current colour.
    swatches[3]->click();
    EXPECT_EQ(widget.canvas()->color(), QLatin1String("#2e7d32"));
    EXPECT_TRUE(widget.color_btn()->styleSheet().contains(QLatin1String("#2e7d32")));

    EXPECT_EQ(widget.color_btn()->text(), QStringLiteral("More…"));
    // The colour name comes back in lower case, whatever the way it was written here.
    prompts.script.push(QColor(0xAB, 0xCD, 0xEF));
    widget.color_btn()->click();
    EXPECT_EQ(asked().back().title, QLatin1String("Drawing color"));
    EXPECT_EQ(widget.canvas()->color(), QLatin1String("#abcdef"));
    EXPECT_TRUE(widget.color_btn()->styleSheet().contains(QLatin1String("#abcdef")));
    // No answer is queued for this second click, which the script treats as a cancelled dialog,
    // and the colour stays.
    widget.color_btn()->click(); // cancelled
    EXPECT_EQ(widget.canvas()->color(), QLatin1String("#abcdef"));
}

TEST_F(WidgetFixture, EyeSelectorFollowsSetEyeAndLoadedDocuments)
{
    EXPECT_EQ(widget.eye_box()->itemText(0), QStringLiteral("OD – Right"));
    EXPECT_EQ(widget.eye_box()->itemText(1), QStringLiteral("OS – Left"));
    // "left" and "os" in any case select the left eye, and the other values, the empty one
    // included, select the right. The expected index changes with each case, so every step has to
    // move the selector.
    const std::pair<const char *, int> cases[]
        = {{"left", 1}, {"OD", 0}, {"os", 1}, {"", 0}, {"LEFT", 1}, {"anything", 0}};
    for (const auto &[eye, index] : cases) {
        widget.set_eye(QString::fromLatin1(eye));
        EXPECT_EQ(widget.eye_box()->currentIndex(), index) << eye;
        EXPECT_EQ(widget.canvas()->eye(), QLatin1String(index ? "OS" : "OD")) << eye;
    }

    // The loop left the selector at 0 and the sample is a left eye, so loading really moves it to
    // 1. That must happen without the selector's signal, and neither loading nor the set_eye calls
    // before it may emit changed.
    QSignalSpy selector(widget.eye_box(), &QComboBox::currentIndexChanged);
    widget.load_document(SAMPLE);
    EXPECT_EQ(widget.eye_box()->currentIndex(), 1);
    EXPECT_EQ(selector.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(widget.document(), SAMPLE);

    // The canvas follows only changes of the selection.
    widget.canvas()->set_eye(QStringLiteral("OD"));
    // The selector already stands on OS, so its index does not change and nothing reaches the
    // canvas, which keeps the OD it was given directly.
    widget.set_eye(QStringLiteral("OS"));
    EXPECT_EQ(widget.canvas()->eye(), QLatin1String("OD"));

    // Clearing this way takes the eye to show next and gives a fresh document without asking
    // anything.
    widget.clear_document(QStringLiteral("OD"));
    EXPECT_EQ(widget.document().dump(), R"({"version":2,"eye":"OD","items":[]})");
    EXPECT_EQ(widget.eye_box()->currentIndex(), 0);
}

TEST_F(WidgetFixture, ClearAsksFirstAndUndoRedoPassThrough)
{
    widget.load_document(SAMPLE);
    // Answers are queued as plain integers, hence the cast of the button.
    prompts.script.push(static_cast<int>(Box::No));
    widget.clear_btn()->click();
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].title, QLatin1String("Clear drawing"));
    EXPECT_EQ(asked()[0].text, QLatin1String("Remove all retinal drawing marks?"));
    EXPECT_EQ(widget.document(), SAMPLE);

    prompts.script.push(static_cast<int>(Box::Yes));
    widget.clear_btn()->click();
    EXPECT_TRUE(widget.document()["items"].empty());
    // After a clear, redo brings back a mark, one for each click, and undo takes it away again.
    widget.redo_btn()->click();
    EXPECT_EQ(widget.document()["items"].size(), 1u);
    widget.undo_btn()->click();
    EXPECT_TRUE(widget.document()["items"].empty());
    // The confirmed clear, the redo and the undo. The refused clear reports nothing.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(WidgetFixture, PngIsA1200SquareOnTheLightBackgroundEvenInNightMode)
{
    QWidget window;
    window.setProperty("is_dark_mode", true);
    auto *inner = new RetinalDrawingWidget(prompts, &window);
    inner->load_document(SAMPLE);
    // Makes sure night mode is really on for this canvas, so that the light colours below come
    // from the export and not from a missing flag.
    EXPECT_TRUE(inner->canvas()->night_mode());

    QImage image;
    ASSERT_TRUE(image.loadFromData(inner->png_bytes(), "PNG"));
    // The square keeps its 18 px margin at this size, hence the side of 1200 - 36 = 1164 used
    // below.
    EXPECT_EQ(image.size(), QSize(1200, 1200));
    EXPECT_EQ(pixel(image, {2, 2}), QColor(0xf5, 0xf5, 0xf5));
    EXPECT_LT(test::closest_in(image, QRect(14, 10, 110, 16), QColor(0x5f, 0x44, 0x49)), 40);
    // Left eye: the optic disc left of centre (above its middle, clear of the vessels) (C = 600, R
    // = 0.47 x 1164).
    const double r = 0.47 * 1164;
    EXPECT_EQ(pixel(image, {600 - 0.37 * r, 600 - 0.06 * r}), QColor(0xf1, 0xb3, 0x8e));
    EXPECT_EQ(pixel(image, {600 + 0.37 * r, 600 - 0.06 * r}), QColor(0xff, 0xf1, 0xf3));
    // Objects stay within 90 px on the large rendering: laser dots at 30.6 from the centre.
    EXPECT_EQ(pixel(image, {600 + 30.6, 600}), QColor(0x15, 0x65, 0xc0));
    // Without the limit the size would be 0.4 x 1164 = 465.6 and a dot would sit 158 px from the
    // centre; there must be none.
    EXPECT_NE(pixel(image, {600 + 0.34 * 0.4 * 1164, 600}), QColor(0x15, 0x65, 0xc0));
}

// The offered path lies two levels below the temporary folder, and neither level exists yet, so
// the export has to make both.
TEST_F(WidgetFixture, ExportAppendsPngUnlessItEndsInPngInAnyCase)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Surgery_Analyses/[CC] 2024-05-01 N1[OD]"));
    const QString offered = folder + QStringLiteral("/[CC] 2024-05-01 N1[OD]_retinal-drawing.png");
    widget.export_path_provider = [&] {
        return offered;
    };
    widget.load_document(SAMPLE);

    // Cancelled: the folder was still made before the dialog opened.
    widget.export_btn()->click();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].kind, QLatin1String("save_file"));
    EXPECT_EQ(asked()[0].title, QLatin1String("Export retinal drawing"));
    EXPECT_EQ(asked()[0].text, QLatin1String("PNG image (*.png)"));
    // The dialog opens at the full path, file name included, not just at the folder.
    EXPECT_EQ(prompts.last_save_dir, offered);

    // Pairs of the chosen name and the name written. Any spelling of .png is kept as it is, and
    // another suffix such as .jpg stays in the name with .png added after it.
    const std::pair<const char *, const char *> cases[] = {
        {"plain", "plain.png"},
        {"shouting.PNG", "shouting.PNG"},
        {"mixed.Png", "mixed.Png"},
        {"picture.jpg", "picture.jpg.png"},
    };
    for (const auto &[chosen, written] : cases) {
        prompts.script.push(dir.filePath(QString::fromLatin1(chosen)));
        widget.export_png();
        const QByteArray bytes = test::read_file(dir.filePath(QString::fromLatin1(written)));
        // A PNG file starts with the byte 0x89 and the letters PNG. The escape ends before the P,
        // since P is not a hexadecimal digit.
        EXPECT_TRUE(bytes.startsWith("\x89PNG")) << chosen;
    }
    // Only the completed name is written; no second file is left under the name as it was typed.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("plain"))));
    EXPECT_FALSE(prompts.script.was_asked(QStringLiteral("Export failed")));

    // An existing file is replaced.
    test::write_file(dir.filePath(QStringLiteral("plain.png")), "old");
    prompts.script.push(dir.filePath(QStringLiteral("plain.png")));
    // The old content starts with "old", so finding the signature at the beginning proves that the
    // file was replaced and not appended to.
    widget.export_png();
    EXPECT_TRUE(test::read_file(dir.filePath(QStringLiteral("plain.png"))).startsWith("\x89PNG"));
}

TEST_F(WidgetFixture, ExportFailuresAreReported)
{
    QTemporaryDir dir;
    // An ordinary file used where a folder is needed: nothing can be created below it, whatever
    // the permissions are.
    const QString file = dir.filePath(QStringLiteral("a-file"));
    test::write_file(file, "x");

    // The default folder cannot be made: the box, and no dialog.
    widget.export_path_provider = [&] {
        return file + QStringLiteral("/sub/drawing.png");
    };
    widget.export_png();
    ASSERT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].title, QLatin1String("Export failed"));
    EXPECT_EQ(asked()[0].icon, Box::Warning);
    // The wording is left open; only an empty message would fail.
    EXPECT_FALSE(asked()[0].text.isEmpty());

    // The default path cannot be worked out.
    widget.export_path_provider = []() -> QString {
        // The exception must not leave export_png. Its message becomes the text of the box, and no
        // save dialog follows.
        throw Error(QStringLiteral("The data directory cannot be created."));
    };
    widget.export_png();
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(asked()[1].title, QLatin1String("Export failed"));
    EXPECT_EQ(asked()[1].text, QLatin1String("The data directory cannot be created."));

    // The chosen file cannot be written.
    widget.export_path_provider = [&] {
        // This folder exists, so the export gets as far as the dialog and fails only at the chosen
        // file.
        return dir.filePath(QStringLiteral("drawing.png"));
    };
    prompts.script.push(file + QStringLiteral("/inside.png"));
    widget.export_png();
    // Two boxes from the steps above, then the save dialog at index 2 and the failure box at index
    // 3.
    ASSERT_EQ(asked().size(), 4u);
    EXPECT_EQ(asked()[3].title, QLatin1String("Export failed"));
    EXPECT_FALSE(asked()[3].text.isEmpty());
}

// While patient data is encrypted, the case's own file name would carry the MRN in the clear:
// the export offers a neutral name outside the data directory, says that the image is not
// encrypted, and never writes a plain image among the encrypted records.
TEST_F(WidgetFixture, WhileEncryptedTheExportGoesOutsideTheDataDirectoryUnderANeutralName)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    // The last encrypted export really writes to the offered path, so the test's home needs a
    // folder that can take it.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Documents"))));
    // Home, data and configuration all point into the temporary folder, so the offered path is
    // worked out from there.
    test::EnvGuard env {{"HOME", home.path()},
                        {"TAVIMORA_DATA_DIR", data},
                        {"XDG_CONFIG_HOME", home.filePath(QStringLiteral("config"))}};
    bool encrypted = true;
    // Captures the variable by reference, so switching it off further down reaches the same
    // widget.
    widget.encryption_in_force = [&] {
        return encrypted;
    };
    const QString case_path = data
        + QStringLiteral("/Surgery_Analyses/ 2024-05-01 N1[OD]"
                         "/ 2024-05-01 N1[OD]_retinal-drawing.png");
    widget.export_path_provider = [&] {
        return case_path;
    };
    widget.load_document(SAMPLE);

    // Accepts the notice, then picks a file inside the data directory, which the export must
    // refuse.
    prompts.script.push(int(Box::Ok), QStringLiteral("message"));
    prompts.script.push(data + QStringLiteral("/Surgery_Analyses/x.png"));
    widget.export_png();
    // The notice, the save dialog and the failure box, in that order.
    ASSERT_EQ(asked().size(), 3u);
    EXPECT_EQ(asked()[0].title, QLatin1String("Export PNG"));
    EXPECT_TRUE(asked()[0].text.contains(QLatin1String("will not be encrypted")));
    // Copied now because later exports overwrite the recorded value, and it is chosen again below.
    const QString offered = prompts.last_save_dir;
    EXPECT_EQ(QFileInfo(offered).fileName(), QLatin1String("retinal-drawing.png"));
    EXPECT_FALSE(offered.startsWith(data)) << offered.toStdString();
    // The case folder and file name contain N1, so its absence shows that nothing of the case's
    // name was taken over.
    EXPECT_FALSE(offered.contains(QLatin1String("N1"))) << offered.toStdString();
    EXPECT_EQ(asked()[2].title, QLatin1String("Export failed"));
    // The refusal comes before anything is written, for the chosen file as well as for the case's
    // own path.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/Surgery_Analyses/x.png")));
    EXPECT_FALSE(QFileInfo::exists(case_path));

    prompts.script.push(int(Box::Cancel), QStringLiteral("message"));
    widget.export_png();
    EXPECT_EQ(asked().size(), 4u); // cancelled at the notice: no file dialog

    prompts.script.push(int(Box::Ok), QStringLiteral("message"));
    // Choosing the offered path itself must succeed, so the refusal above was about the place and
    // not about exporting at all.
    prompts.script.push(offered);
    widget.export_png();
    EXPECT_TRUE(test::read_file(offered).startsWith("\x89PNG"));

    // Without encryption the case's own path is offered, as before.
    encrypted = false;
    // No answer is queued; the dialog's starting path is all that is looked at.
    widget.export_png(); // cancelled
    EXPECT_EQ(prompts.last_save_dir, case_path);
}

// With no provider set there is no folder to make, and the dialog gets a bare file name, which is
// relative to the working folder.
TEST_F(WidgetFixture, ExportWithoutProviderOffersTheWorkingFolder)
{
    widget.export_png(); // cancelled
    EXPECT_EQ(prompts.last_save_dir, QLatin1String("retinal-drawing.png"));
}
