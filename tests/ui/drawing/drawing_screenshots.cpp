// Renders the retinal drawing widget (every object kind, both eyes, both themes), its PNG
// export and the skills counter into PNG files, for looking at them without the window.
//   tvm_drawing_screenshots <output folder>
// Uses a temporary settings file; run offscreen or under Xvfb.
#include "base/app_settings.h"
#include "core/drawing/drawing_document.h"
#include "scripted_prompts.h"
#include "ui/common/theme.h"
#include "ui/drawing/retinal_canvas.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>

namespace {

using tvm::drawing::Json;

Json position(double x, double y)
{
    return Json::array({x, y});
}

// Every object kind around the fundus, each dragged in its own direction, and one of each
// stroke kind and a label.
Json sample_drawing(const char *eye)
{
    // Built explicitly as an array, so the list is a JSON array rather than null even before an
    // item is pushed.
    Json items = Json::array();
    const char *colors[] = {"#e53935", "#1565c0", "#2e7d32", "#000000", "#f9a825", "#8e24aa"};
    int i = 0;
    for (const auto &object : tvm::drawing::SEMANTIC_DRAWING_OBJECTS) {
        // Twelve even places on a circle of radius 0.3 around the middle. Object 3 gets a quarter
        // turn and lands at (0.5, 0.8), near the bottom because y grows downward; a thirteenth
        // object would cover the first.
        const double angle = 2 * M_PI * i / 12.0;
        const double x = 0.5 + 0.3 * std::cos(angle);
        const double y = 0.5 + 0.3 * std::sin(angle);
        // Drag lengths run from 0.04 to 0.09 of the square and repeat after six objects, so the
        // sizes differ from one object to the next.
        const double drag = 0.04 + 0.01 * (i % 6);
        Json item = Json::object();
        item["type"] = "semantic";
        item["object"] = object.key;
        item["color"] = colors[i % 6];
        item["width"] = 3 + i % 4;
        // The second point is the end of the drag, and its direction turns at half the speed of
        // the place on the circle: object 6, at the far left, is dragged straight down.
        item["points"] = Json::array(
            {position(x, y),
             position(x + drag * std::cos(angle * 0.5), y + drag * std::sin(angle * 0.5))});
        items.push_back(item);
        ++i;
    }
    Json pen = Json::object();
    pen["type"] = "pen";
    pen["color"] = "#e53935";
    pen["width"] = 4;
    pen["points"] = Json::array();
    // Thirty-one points from x = 0.35 to 0.65. The sine argument reaches 7.5, a little over one
    // full wave, with a height of 0.03 either way.
    for (int k = 0; k <= 30; ++k)
        pen["points"].push_back(position(0.35 + 0.01 * k, 0.45 + 0.03 * std::sin(k / 4.0)));
    items.push_back(pen);
    // A copy of the pen item: the fields not overwritten below, here the width of 4, carry over.
    Json dotted = pen;
    dotted["type"] = "dotted";
    dotted["color"] = "#1565c0";
    dotted["points"]
        = Json::array({position(0.3, 0.62), position(0.45, 0.66), position(0.6, 0.62)});
    items.push_back(dotted);
    Json xline = pen;
    xline["type"] = "xline";
    xline["color"] = "#000000";
    xline["width"] = 2;
    xline["points"] = Json::array();
    for (int k = 0; k <= 20; ++k)
        xline["points"].push_back(position(0.38 + 0.012 * k, 0.72));
    items.push_back(xline);
    // Built afresh instead of copied, because a label has an anchor and a label position in place
    // of a points list.
    Json label = Json::object();
    label["type"] = "label";
    label["color"] = "#2e7d32";
    label["width"] = 2;
    label["anchor"] = position(0.52, 0.45);
    label["label"] = position(0.62, 0.36);
    label["text"] = "Horseshoe tear";
    items.push_back(label);

    Json document = Json::object();
    document["version"] = 2;
    document["eye"] = eye;
    document["items"] = items;
    return document;
}

// Shows the widget and runs the pending events before grabbing it, so that style sheet and layout
// have been applied to what is painted. The name comes without a suffix; the added .png also
// selects the file format.
void save(QWidget &widget, const QString &dir, const QString &name)
{
    widget.show();
    QApplication::processEvents();
    widget.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    widget.hide();
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before the application object is made, so a call without a folder ends with code 2
    // and needs no display.
    if (argc < 2)
        return 2;
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Declared before the settings that use a file in it, so it is destroyed after them and then
    // removes the folder with its contents.
    QTemporaryDir config;
    tvm::AppSettings settings(config.filePath(QStringLiteral("settings.ini")));
    // The widgets below are constructed with this object, so it is declared outside the loop and
    // outlives them.
    tvm::test::ScriptedPrompts prompts;

    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Stands in for the main window: the theme's style sheet and its night-mode flag.
        QWidget window;
        window.setProperty("is_dark_mode", dark);
        window.setStyleSheet(tvm::theme::window_style_sheet(dark));
        auto *layout = new QVBoxLayout(&window);
        // Owned by the window through its parent, so it goes away with the window at the end of
        // each pass.
        auto *drawing = new tvm::RetinalDrawingWidget(prompts, &window);
        layout->addWidget(drawing);
        window.resize(960, 760);
        for (const char *eye : {"OD", "OS"}) {
            drawing->load_document(sample_drawing(eye));
            // Entry 13 is the laser treatment object, so the picture shows the hint for placing an
            // object instead of the freehand one.
            drawing->tool_box()->setCurrentIndex(13);
            save(window, out, QStringLiteral("drawing_%1_%2").arg(theme, QLatin1String(eye)));
        }

        // Created without a parent; adding it to the panel's layout below hands it to the panel,
        // which then deletes it.
        auto *skills = new tvm::VitreoretinalSkillsWidget(prompts, settings);
        QWidget panel;
        panel.setProperty("is_dark_mode", dark);
        panel.setStyleSheet(tvm::theme::window_style_sheet(dark));
        auto *panel_layout = new QVBoxLayout(&panel);
        panel_layout->addWidget(skills);
        skills->load_document(Json::parse(
            R"({"counts": {"Trocars": 3, "Core Vitrectomy": 1, "Endolaser": 2,
                           "Pneumatic retinopexy": 1}})"));
        panel.resize(430, 560);
        save(panel, out, QStringLiteral("skills_%1").arg(theme));
    }

    // This widget has no ancestor with a night-mode flag and is never shown: the image comes from
    // png_bytes alone, not from grabbing a window.
    tvm::RetinalDrawingWidget exported(prompts);
    exported.load_document(sample_drawing("OS"));
    QFile png(QDir(out).filePath(QStringLiteral("drawing_export_OS.png")));
    // An export file that cannot be opened ends the run with code 1; the screenshots saved before
    // it stay in the folder.
    if (!png.open(QIODevice::WriteOnly))
        return 1;
    png.write(exported.png_bytes());
    return 0;
}
