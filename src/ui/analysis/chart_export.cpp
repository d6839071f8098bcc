/*
 * Exports figures as cropped PNG images or as pages of a PDF. Both ways settle the canvas and then
 * share render_figure, which paints the chart's part of the scene into a target rectangle. The PNG
 * path renders onto transparency, finds the drawn pixels and copies them onto the background
 * colour. The PDF path keeps one painter open across pages: the first add_page starts it, later
 * ones ask for a new page, and finish closes it and reports errors.
 */
#include "chart_export.h"

#include "analysis_style.h"
#include "chart_canvas.h"

#include "base/error.h"

#include <QChart>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace tvm::analysis {

namespace {

// Renders the figure's area of the scene into `painter`'s `target`.
void render_figure(ChartCanvas &canvas, QPainter &painter, const QRectF &target)
{
    // The caller settles the canvas first, so that the chart's size agrees with the source
    // rectangle. Source and target are expected to have the same proportions, as the aspect ratio
    // is not kept.
    QChart *chart = canvas.figure();
    const QRectF source(chart->mapToScene(QPointF(0, 0)), canvas.figure_size());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    chart->scene()->render(&painter, target, source, Qt::IgnoreAspectRatio);
}

// The bounding rectangle of the pixels that are not fully transparent.
QRect drawn_rect(const QImage &image)
{
    // Starts from an inverted rectangle that the first drawn pixel replaces; `right` still at -1
    // at the end means that nothing was drawn.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                first = x;
                break;
            }
        }
        if (first < 0)
            continue;
        // Scanning back from the right edge stops at the row's last drawn pixel, so the pixels
        // between the two ends are not read.
        for (int x = image.width() - 1; x >= first; --x) {
            if (qAlpha(line[x]) != 0) {
                last = x;
                break;
            }
        }
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// Works on the canvas's live chart: its background is switched off for the first pass and must be
// switched on again before returning, or the widget would lose it.
QImage render_figure_png(ChartCanvas &canvas)
{
    canvas.settle();
    QChart *chart = canvas.figure();
    const QSizeF figure = canvas.figure_size();
    const QSize size(int(std::ceil(figure.width() * PNG_SCALE)),
                     int(std::ceil(figure.height() * PNG_SCALE)));
    const QColor background = chart->backgroundBrush().color();

    // Drawn once without the figure background to find what is drawn on it.
    QImage content(size, QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    chart->setBackgroundVisible(false);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&content);
        render_figure(canvas, painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    chart->setBackgroundVisible(true);

    QRect crop = drawn_rect(content);
    // The padding is 10 * 3 = 30 output pixels on each side, cut off at the image edge: content
    // starting at x = 12 is cropped from 0, not -18.
    if (crop.isEmpty())
        crop = QRect(QPoint(0, 0), size);
    else
        crop = crop.adjusted(-int(CROP_PAD * PNG_SCALE), -int(CROP_PAD * PNG_SCALE),
                             int(CROP_PAD * PNG_SCALE), int(CROP_PAD * PNG_SCALE))
                   .intersected(QRect(QPoint(0, 0), size));

    // An opaque format, filled first, lets the half-transparent edges of text and lines blend into
    // the background colour.
    QImage out(crop.size(), QImage::Format_RGB32);
    out.fill(background);
    {
        QPainter painter(&out);
        painter.drawImage(QPoint(0, 0), content, crop);
    }
    // PNG stores its resolution per metre: 100 * 3 dots per inch divided by 0.0254 gives 11811.
    const int dots_per_meter = int(std::lround(FIGURE_DPI * PNG_SCALE / 0.0254));
    out.setDotsPerMeterX(dots_per_meter);
    out.setDotsPerMeterY(dots_per_meter);
    return out;
}

// `error` may be null; it is written only on failure.
bool save_figure_png(ChartCanvas &canvas, const QString &path, QString *error)
{
    const QImage image = render_figure_png(canvas);
    QImageWriter writer(path, "png");
    // zlib's default level, left as it is: a 300 dpi figure is millions of pixels of mostly
    // flat colour, a few per cent of its raw size once compressed. Qt reads a PNG
    // compression ratio on a scale of 0 to 100, so a small value stores the pixels raw.
    if (writer.write(image))
        return true;
    if (error)
        *error = writer.errorString();
    return false;
}

PdfReport::PdfReport(const QString &path)
    : path_(path)
    , writer_(std::make_unique<QPdfWriter>(path))
{
    // One device unit then equals one figure pixel, so add_page can use the figure's size directly
    // as its target.
    writer_->setResolution(int(FIGURE_DPI));
    writer_->setCreator(QStringLiteral("Tavimora"));
    writer_->setTitle(QStringLiteral("Surgical Analysis Report"));
    writer_->setPageMargins(QMarginsF(0, 0, 0, 0));
}

// Ends a document that finish did not close. Failures are not reported from here, so callers who
// need to know must call finish.
PdfReport::~PdfReport()
{
    if (painter_ && painter_->isActive())
        painter_->end();
}

void PdfReport::add_page(ChartCanvas &canvas)
{
    canvas.settle();
    const QSizeF figure = canvas.figure_size();
    const QSizeF points = figure * (72.0 / FIGURE_DPI);
    // ExactMatch keeps Qt from replacing the size with a standard paper size close to it. A figure
    // of 800 by 600 pixels becomes 576 by 432 points.
    const QPageSize page(points, QPageSize::Point, QString(), QPageSize::ExactMatch);
    // The page size has to be set before the page begins. Starting the painter opens the first
    // page, so newPage is called only from the second figure on.
    if (!painter_) {
        writer_->setPageSize(page);
        writer_->setPageMargins(QMarginsF(0, 0, 0, 0));
        painter_ = std::make_unique<QPainter>();
        if (!painter_->begin(writer_.get()))
            throw Error(QStringLiteral("Could not write %1").arg(path_));
    } else {
        writer_->setPageSize(page);
        writer_->setPageMargins(QMarginsF(0, 0, 0, 0));
        if (!writer_->newPage())
            throw Error(QStringLiteral("Could not add a page to %1").arg(path_));
    }
    // The painter works in device units of FIGURE_DPI per inch: one unit per figure pixel.
    const QRectF target(QPointF(0, 0), figure);
    painter_->fillRect(target, canvas.figure()->backgroundBrush());
    render_figure(canvas, *painter_, target);
    ++pages_;
}

// Call it once, after the last page: with the painter gone, another add_page would begin the
// document again.
void PdfReport::finish()
{
    if (painter_ && painter_->isActive() && !painter_->end())
        throw Error(QStringLiteral("Could not finish %1").arg(path_));
    painter_.reset();
    // Without pages the painter was never started, so there is no output to check for.
    if (pages_ == 0)
        return;
    if (!QFileInfo(path_).isFile())
        throw Error(QStringLiteral("Could not write %1").arg(path_));
}

} // namespace tvm::analysis
