#pragma once

#include "core/drawing/drawing_document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace tvm {

class Prompts;
class RetinalCanvas;

// The content of the "Retinal Drawing" tab: the canvas under its tool bar (eye, tool, width,
// colour; undo, redo, clear, export) and a hint for the current tool. Created by the main
// window at start in both surgical modes and owned by it; the tab only shows it. The tool,
// width and colour belong to the widget and outlive the documents loaded into it.
class RetinalDrawingWidget final : public QWidget
{
    Q_OBJECT

public:
    // `prompts` asks the "Clear drawing" question, the label text, the colour and the export
    // file; it must outlive the widget.
    explicit RetinalDrawingWidget(Prompts &prompts, QWidget *parent = nullptr);

    // Selects "OS – Left" for "OS"/"left" in any case and "OD – Right" otherwise; the canvas
    // follows the selection (and does nothing when it does not change).
    void set_eye(const QString &eye);
    const QString &eye() const;

    // The drawing document stored in the case file under "retinal_drawing".
    drawing::Json document() const;
    // Loads a stored document (null: an empty drawing of the right eye) and shows its eye in
    // the selector without reacting to that change. No `changed`.
    void load_document(const drawing::Json &document);
    // An empty drawing for the given eye (new video, case reset).
    void clear_document(const QString &eye);

    // The drawing as PNG bytes, rendered on a separate 1200 x 1200 canvas on the light
    // background. Throws tvm::Error when the image cannot be encoded.
    QByteArray png_bytes() const;

    // "Export PNG": asks for a file (default from export_path_provider) and writes the PNG.
    void export_png();
    // Where an unencrypted export is proposed: the user's pictures, documents or home folder,
    // whichever exists first and lies outside the data directory.
    static QString plain_export_folder();

    // Gives the default file name of "Export PNG"; the main window sets it.
    std::function<QString()> export_path_provider;
    // True while patient data is stored encrypted (the main window sets it). The export then
    // proposes a neutral name outside the data directory, says that the image will not be
    // encrypted, and refuses to write into the data directory.
    std::function<bool()> encryption_in_force;

    RetinalCanvas *canvas() const { return canvas_; }
    QComboBox *eye_box() const { return eye_box_; }
    QComboBox *tool_box() const { return tool_box_; }
    QSpinBox *width_box() const { return width_box_; }
    const QList<QToolButton *> &color_swatches() const { return color_swatches_; }
    QPushButton *color_btn() const { return color_btn_; }
    QLabel *tool_hint() const { return tool_hint_; }
    QPushButton *undo_btn() const { return undo_btn_; }
    QPushButton *redo_btn() const { return redo_btn_; }
    QPushButton *clear_btn() const { return clear_btn_; }
    QPushButton *export_btn() const { return export_btn_; }

signals:
    // Every finished edit of the canvas.
    void changed();

private:
    QWidget *build_first_row();
    QWidget *build_second_row();
    void on_eye_index(int index);
    void on_tool_index(int index);
    void set_color(const QString &color);
    void choose_color();
    void ask_clear();

    Prompts &prompts_;
    RetinalCanvas *canvas_ = nullptr;
    QComboBox *eye_box_ = nullptr;
    QComboBox *tool_box_ = nullptr;
    QSpinBox *width_box_ = nullptr;
    QList<QToolButton *> color_swatches_;
    QPushButton *color_btn_ = nullptr;
    QLabel *tool_hint_ = nullptr;
    QPushButton *undo_btn_ = nullptr;
    QPushButton *redo_btn_ = nullptr;
    QPushButton *clear_btn_ = nullptr;
    QPushButton *export_btn_ = nullptr;
};

// The hint shown under the tool bar for a tool value.
QString drawing_tool_hint(const QString &tool);

} // namespace tvm
