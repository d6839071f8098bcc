/*
 * Surrounds the retinal canvas with its tool bar and exports the drawing as a PNG. The controls
 * hold no drawing state: each passes its value to the canvas, which owns the document, the tool,
 * the colour and the width, and whose `changed` signal is forwarded. Loading goes the other way,
 * from the canvas back to the eye selector. The export renders the document on a second canvas,
 * and its rules depend on whether patient data is encrypted.
 */
#include "ui/drawing/retinal_drawing_widget.h"

#include "base/app_paths.h"
#include "base/atomic_write.h"
#include "base/error.h"
#include "base/prompts.h"
#include "ui/drawing/retinal_canvas.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace tvm {

namespace {

// Pixels on each side of the exported image, independent of the canvas on screen.
constexpr int PNG_SIDE = 1200;
constexpr int SWATCH_SIDE = 24;
constexpr int TOOL_BOX_CHARACTERS = 22;

struct Swatch
{
    const char *name;
    const char *color;
};

constexpr Swatch SWATCHES[] = {
    {"Black", "#000000"}, {"Red", "#e53935"},    {"Blue", "#1565c0"},
    {"Green", "#2e7d32"}, {"Yellow", "#f9a825"},
};

struct ToolEntry
{
    const char *text;
    const char *tool;
};

// The text is what the tool box shows; the tool value is stored as item data and read back by
// on_tool_index().
constexpr ToolEntry PLAIN_TOOLS[] = {
    {"Pen", drawing::TOOL_PEN},       {"Dotted line", drawing::TOOL_DOTTED},
    {"X line", drawing::TOOL_XLINE},  {"Label + pointer", drawing::TOOL_LABEL},
    {"Eraser", drawing::TOOL_ERASER},
};

// Serves both as the label's first text and as the fallback of drawing_tool_hint(), so the hint
// fits the pen before any tool is chosen.
const QString FREEHAND_HINT = QStringLiteral("Draw freehand on the retinal template.");

} // namespace

QString drawing_tool_hint(const QString &tool)
{
    const QString prefix = QString::fromLatin1(drawing::SEMANTIC_PREFIX);
    // The part after the prefix is the object key. A key without a label still gives a full
    // sentence: "Click and drag to place object (direction = orientation, length = size)."
    if (tool.startsWith(prefix)) {
        QString label = drawing::semantic_object_label(tool.mid(prefix.size()));
        if (label.isEmpty())
            label = QStringLiteral("object");
        return QStringLiteral(
                   "Click and drag to place %1 (direction = orientation, length = size).")
            .arg(label);
    }
    if (tool == QLatin1String(drawing::TOOL_ERASER))
        return QStringLiteral("Click or drag over a mark or object to remove it.");
    if (tool == QLatin1String(drawing::TOOL_LABEL))
        return QStringLiteral("Drag a pointer, then enter its label.");
    return FREEHAND_HINT;
}

RetinalDrawingWidget::RetinalDrawingWidget(Prompts &prompts, QWidget *parent)
    : QWidget(parent)
    , prompts_(prompts)
{
    // The canvas comes before the rows because build_second_row() connects its buttons directly to
    // it.
    canvas_ = new RetinalCanvas(this);
    canvas_->set_prompts(&prompts_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(build_first_row());
    layout->addWidget(build_second_row());
    tool_hint_ = new QLabel(FREEHAND_HINT, this);
    tool_hint_->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    layout->addWidget(tool_hint_);
    layout->addWidget(canvas_, 1);

    connect(canvas_, &RetinalCanvas::changed, this, &RetinalDrawingWidget::changed);
    // Called after the rows are built, since it also colours the "More…" button. It shows the
    // canvas's starting colour there.
    set_color(canvas_->color());
}

QWidget *RetinalDrawingWidget::build_first_row()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    layout->addWidget(new QLabel(QStringLiteral("Eye"), row));
    eye_box_ = new QComboBox(row);
    eye_box_->addItems({QStringLiteral("OD – Right"), QStringLiteral("OS – Left")});
    layout->addWidget(eye_box_);
    // Connected after the items are added: filling an empty combo box selects its first entry and
    // would already call on_eye_index().
    connect(eye_box_, &QComboBox::currentIndexChanged, this, &RetinalDrawingWidget::on_eye_index);

    layout->addWidget(new QLabel(QStringLiteral("Tool"), row));
    tool_box_ = new QComboBox(row);
    for (const ToolEntry &entry : PLAIN_TOOLS)
        tool_box_->addItem(QString::fromUtf8(entry.text), QString::fromLatin1(entry.tool));
    // The data is the prefix plus the object key, the form that drawing_tool_hint() takes apart
    // again.
    for (const auto &object : drawing::SEMANTIC_DRAWING_OBJECTS) {
        const QString label = QString::fromLatin1(object.label);
        tool_box_->addItem(QStringLiteral("Object: ") + label,
                           QString::fromLatin1(drawing::SEMANTIC_PREFIX)
                               + QString::fromLatin1(object.key));
        // `count() - 1` is the entry just added: after the five plain tools the first object is
        // entry 5, and the count is then 6.
        tool_box_->setItemData(tool_box_->count() - 1,
                               QStringLiteral("Click and drag to place, orient, and size ")
                                   + label.toLower(),
                               Qt::ToolTipRole);
    }
    tool_box_->setMinimumContentsLength(TOOL_BOX_CHARACTERS);
    // The width follows the 22 characters set above rather than the longest object name, which
    // would otherwise stretch the whole row.
    tool_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->addWidget(tool_box_);
    // The connection has to wait until the box is filled. The first added item changes the index
    // to 0, and on_tool_index() would then write to `tool_hint_`, which the constructor creates
    // only after this row.
    connect(tool_box_, &QComboBox::currentIndexChanged, this, &RetinalDrawingWidget::on_tool_index);

    auto *width_label = new QLabel(QStringLiteral("Width/size"), row);
    layout->addWidget(width_label);
    width_box_ = new QSpinBox(row);
    width_label->setBuddy(width_box_); // the label names the box to screen readers
    width_box_->setRange(1, 14);
    // Set before the connection, so the canvas is not told. Both start from `DEFAULT_WIDTH`, which
    // has to lie within 1 to 14 for the box and the canvas to agree.
    width_box_->setValue(drawing::DEFAULT_WIDTH);
    width_box_->setSuffix(QStringLiteral(" px"));
    layout->addWidget(width_box_);
    connect(width_box_, &QSpinBox::valueChanged, this,
            [this](int value) { canvas_->set_pen_width(value); });

    layout->addWidget(new QLabel(QStringLiteral("Color"), row));
    for (const Swatch &swatch : SWATCHES) {
        auto *button = new QToolButton(row);
        const QString name = QString::fromLatin1(swatch.name);
        const QString color = QString::fromLatin1(swatch.color);
        button->setFixedSize(SWATCH_SIDE, SWATCH_SIDE);
        button->setStyleSheet(
            QStringLiteral("QToolButton { background-color: %1; border: 1px solid #777; "
                           "border-radius: 3px; }")
                .arg(color));
        button->setToolTip(name);
        button->setAccessibleName(name + QStringLiteral(" drawing color"));
        // The colour is captured by value because the loop's variables are gone by the time of the
        // click.
        connect(button, &QToolButton::clicked, this, [this, color] { set_color(color); });
        color_swatches_.append(button);
        layout->addWidget(button);
    }
    color_btn_ = new QPushButton(QStringLiteral("More…"), row);
    connect(color_btn_, &QPushButton::clicked, this, &RetinalDrawingWidget::choose_color);
    layout->addWidget(color_btn_);
    layout->addStretch(1);
    return row;
}

QWidget *RetinalDrawingWidget::build_second_row()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    undo_btn_ = new QPushButton(QStringLiteral("Undo"), row);
    redo_btn_ = new QPushButton(QStringLiteral("Redo"), row);
    clear_btn_ = new QPushButton(QStringLiteral("Clear"), row);
    export_btn_ = new QPushButton(QStringLiteral("Export PNG"), row);
    for (QPushButton *button : {undo_btn_, redo_btn_, clear_btn_, export_btn_})
        layout->addWidget(button);
    layout->addStretch(1);
    // Undo and redo act on the canvas at once; clearing passes through a question first.
    connect(undo_btn_, &QPushButton::clicked, canvas_, &RetinalCanvas::undo);
    connect(redo_btn_, &QPushButton::clicked, canvas_, &RetinalCanvas::redo);
    connect(clear_btn_, &QPushButton::clicked, this, &RetinalDrawingWidget::ask_clear);
    connect(export_btn_, &QPushButton::clicked, this, &RetinalDrawingWidget::export_png);
    return row;
}

void RetinalDrawingWidget::on_eye_index(int index)
{
    // The index follows the order in which the eye box was filled: 1 is the left eye, anything
    // else the right.
    canvas_->set_eye(QString::fromLatin1(index == 1 ? drawing::LEFT_EYE : drawing::RIGHT_EYE));
}

void RetinalDrawingWidget::on_tool_index(int index)
{
    const QString tool = tool_box_->itemData(index).toString();
    canvas_->set_tool(tool);
    tool_hint_->setText(drawing_tool_hint(tool));
}

// Swatches, colour dialog and constructor all come through here, which keeps the canvas and the
// button's background on the same colour.
void RetinalDrawingWidget::set_color(const QString &color)
{
    canvas_->set_color(color);
    color_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; }").arg(color));
}

void RetinalDrawingWidget::choose_color()
{
    const auto picked
        = prompts_.get_color(this, QColor(canvas_->color()), QStringLiteral("Drawing color"));
    // A dialog may return no value or an invalid colour; both leave the old one. `HexRgb` drops
    // any alpha, so red 229, green 57, blue 53 becomes "#e53935", the same form as the swatches.
    if (picked && picked->isValid())
        set_color(picked->name(QColor::HexRgb).toLower());
}

void RetinalDrawingWidget::ask_clear()
{
    // Even after a yes, the canvas emits `changed` only if clearing altered the drawing.
    if (prompts_.question(this, QStringLiteral("Clear drawing"),
                          QStringLiteral("Remove all retinal drawing marks?")))
        canvas_->clear();
}

void RetinalDrawingWidget::set_eye(const QString &eye)
{
    const bool left = drawing::normalize_eye(eye) == QLatin1String(drawing::LEFT_EYE);
    // The selector is moved rather than the canvas, so that the two cannot show different eyes;
    // on_eye_index() passes the choice on.
    eye_box_->setCurrentIndex(left ? 1 : 0);
}

const QString &RetinalDrawingWidget::eye() const
{
    return canvas_->eye();
}

drawing::Json RetinalDrawingWidget::document() const
{
    return canvas_->document();
}

void RetinalDrawingWidget::load_document(const drawing::Json &document)
{
    // The canvas loads first because the selector's index is taken from the eye it then reports.
    canvas_->load_document(document);
    const QSignalBlocker blocker(eye_box_);
    eye_box_->setCurrentIndex(canvas_->eye() == QLatin1String(drawing::LEFT_EYE) ? 1 : 0);
}

void RetinalDrawingWidget::clear_document(const QString &eye)
{
    // Built as an ordinary document and loaded like one, so that the canvas drops a running drag
    // and its redo list just as for a stored case.
    drawing::Json empty = drawing::Json::object();
    empty["version"] = drawing::DOCUMENT_VERSION;
    empty["eye"] = drawing::normalize_eye(eye).toStdString();
    empty["items"] = drawing::Json::array();
    load_document(empty);
}

QByteArray RetinalDrawingWidget::png_bytes() const
{
    // A canvas of its own, without a parent: the same picture whatever the night mode, the
    // tab's visibility or the size of the canvas on screen.
    RetinalCanvas render_canvas;
    // The side lies above the canvas's minimum of 520, so the size is taken as given and the
    // drawing square is worked out for 1200 x 1200.
    render_canvas.resize(PNG_SIDE, PNG_SIDE);
    // The copy goes through the document, so a label preview still being dragged on screen does
    // not reach the image.
    render_canvas.load_document(canvas_->document());
    QImage image(PNG_SIDE, PNG_SIDE, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    render_canvas.render(&image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // A null image (no memory for the pixels), a buffer that does not open and a failed encoding
    // all end in the same error, so no partial bytes are returned.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw Error(QStringLiteral("The retinal drawing PNG could not be rendered."));
    return bytes;
}

namespace {

bool in_data_dir(const QString &path)
{
    // Both paths are resolved the same way before the comparison, so that they are compared in one
    // form.
    return app_paths::lies_within(app_paths::resolved_path(path),
                                  app_paths::resolved_path(app_paths::storage_dir()));
}

} // namespace

QString RetinalDrawingWidget::plain_export_folder()
{
    for (const auto location : {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // A candidate has to be known to the system, exist as a folder and lie outside the data
        // directory; the first that passes wins.
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !in_data_dir(folder))
            return folder;
    }
    // Reached when no candidate passes. The path finally chosen is tested again in export_png(),
    // so this is only a proposal.
    return QDir::homePath();
}

// Runs in a fixed order: find a default path, make its folder, ask for the file, check the answer,
// then render and write. Each failure shows a warning and ends the export, while a cancelled
// dialog ends it silently.
void RetinalDrawingWidget::export_png()
{
    const QString title = QStringLiteral("Export failed");
    QString default_path = QStringLiteral("retinal-drawing.png");
    // The callback is tested before the call, because calling an empty std::function throws.
    // Without one the export counts as unencrypted storage.
    const bool encrypted = encryption_in_force && encryption_in_force();
    if (encrypted) {
        // The case's own name would put the MRN in the clear wherever the image goes.
        default_path = QDir(plain_export_folder()).filePath(QStringLiteral("retinal-drawing.png"));
        if (prompts_.message(this, Box::Warning, QStringLiteral("Export PNG"),
                             QStringLiteral("The exported image will not be encrypted: it is an "
                                            "ordinary PNG file that anyone with access to the "
                                            "chosen folder can open. It cannot be saved inside "
                                            "Tavimora's data directory."),
                             Box::Ok | Box::Cancel, Box::Ok)
            != Box::Ok)
            return;
    } else {
        try {
            // The provider may have to create folders in the data directory, which can fail.
            if (export_path_provider)
                default_path = export_path_provider();
        } catch (const std::exception &e) {
            prompts_.warning(this, title, error_text(e));
            return;
        }
    }
    // With no provider the default is a bare file name, and its folder is then the current working
    // directory. A default of "/data/case1/eye.png" gives "/data/case1".
    const QString folder = QFileInfo(default_path).absolutePath();
    // `mkpath` also succeeds when the folder already exists, so only a real failure stops here.
    if (!QDir().mkpath(folder)) {
        prompts_.warning(this, title,
                         QStringLiteral("Could not create the folder %1.").arg(folder));
        return;
    }
    QString path = prompts_.save_file(this, QStringLiteral("Export retinal drawing"), default_path,
                                      QStringLiteral("PNG image (*.png)"));
    if (path.isEmpty())
        return;
    // "eye" becomes "eye.png" and "eye.jpg" becomes "eye.jpg.png", while "eye.PNG" stays as it is.
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QLatin1String(".png");
    // Tested on the final path, since the user may have moved from the proposed folder to any
    // other in the dialog.
    if (encrypted && in_data_dir(path)) {
        prompts_.warning(this, title,
                         QStringLiteral("While patient data is encrypted, an unencrypted image "
                                        "cannot be saved inside Tavimora's data directory. "
                                        "Choose another folder."));
        return;
    }
    try {
        // The bytes are complete before the write begins, so a failed rendering leaves an existing
        // file untouched.
        atomic_write_bytes(path, png_bytes());
    } catch (const std::exception &e) {
        prompts_.warning(this, title, error_text(e));
    }
}

} // namespace tvm
