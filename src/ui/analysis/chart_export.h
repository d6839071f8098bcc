#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QPainter;
class QPdfWriter;

namespace tvm::analysis {

class ChartCanvas;

// Pixels of the exported PNG per figure pixel: 300 dpi against the figure's 100.
inline constexpr double PNG_SCALE = 3.0;
// Space kept around the drawn content when cropping, in figure pixels (0.1 inch).
inline constexpr double CROP_PAD = 10.0;

// The figure rendered at 300 dpi, cropped to what is drawn on it (plus a small margin) and
// laid on the figure's background colour. A figure with nothing drawn gives the whole
// figure in its background colour.
QImage render_figure_png(ChartCanvas &canvas);
// Writes render_figure_png as PNG. False (with `error`) when the file cannot be written.
bool save_figure_png(ChartCanvas &canvas, const QString &path, QString *error);

// A PDF file with one page per figure, each page the size of its figure (72 points per
// figure inch), drawn as vectors. Pages are written as they are added, so a failure keeps
// the pages before it.
class PdfReport final
{
public:
    // Throws tvm::Error when the file cannot be opened.
    explicit PdfReport(const QString &path);
    ~PdfReport();
    PdfReport(const PdfReport &) = delete;
    PdfReport &operator=(const PdfReport &) = delete;

    void add_page(ChartCanvas &canvas);
    // Ends the document. Throws tvm::Error when writing failed.
    void finish();

private:
    QString path_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    int pages_ = 0;
};

} // namespace tvm::analysis
