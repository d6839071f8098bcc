/*
 * Draws one case report as a single A4 page and saves it as a PDF. case_report_pdf() builds the
 * bytes in memory by running the drawing functions from top to bottom, and export_case_report()
 * asks for a path and writes them. The sections share one Page, whose y is the running vertical
 * position: each section starts at y and must leave it below what it drew. They also share the
 * painter, so a pen, font or brush set in one section is still set in the next. Nothing starts a
 * second page, so long lists of steps and notes are cut off with a count.
 */
#include "case_report_pdf.h"

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/timing/time_format.h"

#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace tvm {

namespace {

// The page in points (A4), drawn at 72 dpi so that one unit is one point.
constexpr double PAGE_W = 595.0;
constexpr double PAGE_H = 842.0;
constexpr double MARGIN = 40.0;
// 595 - 2 * 40 = 515 points. The column widths of the split table add up to this figure too.
constexpr double CONTENT_W = PAGE_W - 2 * MARGIN;
const QColor INK {0x22, 0x22, 0x22};
const QColor MUTED {0x77, 0x77, 0x77};
const QColor RULE {0xcc, 0xcc, 0xcc};
// Gold and green as the table shows them are too light on paper for text: the page uses
// them for fills and swatches, with dark text beside them.
const QColor CASE_DOT {0x1e, 0x90, 0xff};

// Used for the timeline, its key and the table's swatches, so a verdict has the same colour in all
// three.
QColor fill_of(SplitVerdict verdict)
{
    return verdict_colour(verdict, true, split_colours::GREY);
}

QFont font_of(double points, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// A painter with a vertical position. text() draws at y and leaves it alone, so that several cells
// can share a row; line() and heading() move it down. Code that draws shapes through painter() has
// to advance y itself.
class Page
{
public:
    explicit Page(QPainter &p)
        : p_(p)
    { }

    double y = MARGIN;

    void text(double x, double width, const QString &s, double points, bool bold = false,
              const QColor &colour = INK, Qt::Alignment align = Qt::AlignLeft)
    {
        // The font is set first because the metrics are read back from the painter. They give the
        // cell height and the point where a long string is cut with an ellipsis, which keeps it
        // out of the next column.
        p_.setFont(font_of(points, bold));
        p_.setPen(colour);
        const QFontMetricsF m(p_.font());
        const QString shown = m.elidedText(s, Qt::ElideRight, width);
        p_.drawText(QRectF(x, y, width, m.height()), int(align | Qt::AlignVCenter), shown);
    }
    void line(const QString &s, double points, bool bold = false, const QColor &colour = INK)
    {
        text(MARGIN, CONTENT_W, s, points, bold, colour);
        y += QFontMetricsF(font_of(points, bold)).height() + 2;
    }
    void heading(const QString &s)
    {
        y += 8;
        line(s, 11, true);
        p_.setPen(QPen(RULE, 0.75));
        p_.drawLine(QPointF(MARGIN, y), QPointF(MARGIN + CONTENT_W, y));
        y += 4;
    }
    QPainter &painter() { return p_; }

private:
    QPainter &p_;
};

// An empty procedure or an absent MRN is left out together with its separator. A surgery mode
// other than "vitreoretinal" is printed as Cataract.
QString identity_line(const CaseReport &r)
{
    QStringList parts;
    parts << QStringLiteral("Date %1").arg(r.date) << QStringLiteral("Eye %1").arg(r.eye);
    if (!r.procedure.isEmpty())
        parts << QStringLiteral("Procedure %1").arg(r.procedure);
    parts << (r.surgery_mode == QLatin1String("vitreoretinal") ? QStringLiteral("Vitreoretinal")
                                                               : QStringLiteral("Cataract"));
    if (r.mrn)
        parts << QStringLiteral("MRN %1").arg(*r.mrn);
    return parts.join(QStringLiteral("  \u00b7  "));
}

// Draws the steps side by side as one bar, each as wide as its share of the total, then the time
// scale and the colour key.
void draw_timeline(Page &page, const CaseReport &r)
{
    QPainter &p = page.painter();
    const double h = 22.0;
    const double total = std::max(r.total, 0.0);
    double x = MARGIN;
    for (const CaseReportStep &s : r.steps) {
        // A step of 120 s in a case of 600 s gets 515 * 120 / 600 = 103 points. A negative
        // duration counts as zero, and a total of zero gives zero widths instead of a division by
        // zero.
        const double w = total > 0 ? CONTENT_W * std::max(0.0, s.duration) / total : 0.0;
        p.fillRect(QRectF(x, page.y, w, h), fill_of(s.verdict));
        p.setPen(QPen(Qt::white, 1.0));
        p.drawLine(QPointF(x, page.y), QPointF(x, page.y + h));
        p.setFont(font_of(6.5));
        const QFontMetricsF m(p.font());
        // The name is drawn only where it fits with 4 points to spare; a narrower step shows its
        // colour alone.
        if (m.horizontalAdvance(s.step) + 4 < w) {
            p.setPen(INK);
            p.drawText(QRectF(x, page.y, w, h), Qt::AlignCenter, s.step);
        }
        x += w;
    }
    p.setPen(QPen(RULE, 0.75));
    // Drawn after the segments so that their white separators do not cut the frame. The painter
    // must have no brush here, or the rectangle would be filled over them.
    p.drawRect(QRectF(MARGIN, page.y, CONTENT_W, h));
    page.y += h + 2;
    page.text(MARGIN, 60, QStringLiteral("0:00"), 7, false, MUTED);
    page.text(MARGIN + CONTENT_W - 60, 60, format_mmss(total), 7, false, MUTED, Qt::AlignRight);
    page.y += 10;
    // The colour key, so that the page reads alone.
    double kx = MARGIN;
    const std::pair<SplitVerdict, QString> key[] {
        {SplitVerdict::NewBest, QStringLiteral("new best")},
        {SplitVerdict::Faster, QStringLiteral("faster than average")},
        {SplitVerdict::Slower, QStringLiteral("slower than average")},
        {SplitVerdict::NoComparison, QStringLiteral("no history or atypical")}};
    // An entry takes 125 points: 11 up to the label, 110 for the label and a small gap. Four of
    // them end at 40 + 500 = 540, inside the right margin at 555.
    for (const auto &[verdict, label] : key) {
        p.fillRect(QRectF(kx, page.y + 3, 8, 8), fill_of(verdict));
        page.text(kx + 11, 110, label, 7, false, MUTED);
        kx += 125;
    }
    page.y += 14;
}

void draw_split_table(Page &page, const CaseReport &r)
{
    QPainter &p = page.painter();
    // One width per header, 515 points in total. row() indexes this array by cell, so a new column
    // needs a width here, a header and a cell in the step and total rows.
    const double widths[] {150, 55, 55, 55, 55, 55, 90};
    const QStringList headers {QStringLiteral("Step"),    QStringLiteral("Split"),
                               QStringLiteral("Avg"),     QStringLiteral("Best"),
                               QStringLiteral("vs avg"),  QStringLiteral("Target"),
                               QStringLiteral("Atypical")};
    // Draws one row and moves y down by 13. The first cell is inset by 9 points to clear the
    // swatch, with or without one, so the names line up. Text columns (the first and the last) are
    // left-aligned and numbers right-aligned, 4 points short of the next column.
    const auto row = [&](const QStringList &cells, bool bold, const QColor &colour,
                         std::optional<QColor> swatch) {
        double x = MARGIN;
        if (swatch)
            p.fillRect(QRectF(x, page.y + 3, 6, 8), *swatch);
        for (int c = 0; c < cells.size(); ++c) {
            const double inset = c == 0 ? 9 : 0;
            page.text(x + inset, widths[c] - inset - 4, cells[c], 8, bold, colour,
                      c == 0 || c == 6 ? Qt::AlignLeft : Qt::AlignRight);
            x += widths[c];
        }
        page.y += 13;
    };
    row(headers, true, INK, std::nullopt);
    p.setPen(QPen(RULE, 0.75));
    p.drawLine(QPointF(MARGIN, page.y), QPointF(MARGIN + CONTENT_W, page.y));
    page.y += 2;
    // A missing value prints as a dash, which keeps it apart from a real 0.00.
    const auto stat = [](std::optional<double> v) {
        return v ? QString::asprintf("%.2f", *v) : QStringLiteral("-");
    };
    const int room = 22; // rows that fit beside the rest of the page
    int shown = 0;
    for (const CaseReportStep &s : r.steps) {
        // With 25 steps, 22 rows are drawn and the next pass prints "... 3 more steps"; exactly 22
        // steps print no such line. The total row below still shows the whole case.
        if (shown++ == room) {
            page.line(QStringLiteral("... %1 more steps").arg(int(r.steps.size()) - room), 8, false,
                      MUTED);
            break;
        }
        // A reason given for the whole case greys each step row, while the last column prints only
        // the step's own reason.
        const bool atypical = !s.atypical_reason.isEmpty() || !r.case_atypical_reason.isEmpty();
        row({s.step, QString::asprintf("%.2f", s.duration), stat(s.avg), stat(s.best),
             s.avg ? format_delta(s.duration - *s.avg) : QStringLiteral("-"),
             s.target ? QString::asprintf("%.2f", *s.target) : QStringLiteral("-"),
             s.atypical_reason},
            false, atypical ? MUTED : INK, fill_of(s.verdict));
    }
    p.setPen(QPen(RULE, 0.75));
    p.drawLine(QPointF(MARGIN, page.y), QPointF(MARGIN + CONTENT_W, page.y));
    page.y += 2;
    row({QStringLiteral("Total"), QString::asprintf("%.2f", r.total), stat(r.avg_total),
         stat(r.best_total),
         r.avg_total ? format_delta(r.total - *r.avg_total) : QStringLiteral("-"), QString(),
         QString()},
        true, INK, std::nullopt);
    page.line(QStringLiteral("Times in seconds; averages and bests over the saved cases, "
                             "atypical times left out."),
              7, false, MUTED);
}

// Plots the total of this case among the others, with case numbers across and seconds upwards.
// r.history holds the other cases only, and r.case_position is this case's zero-based place among
// all of them.
void draw_curve(Page &page, const CaseReport &r, double height)
{
    QPainter &p = page.painter();
    const QRectF box(MARGIN + 36, page.y + 4, CONTENT_W - 46, height - 24);
    std::vector<double> all = r.history;
    // Adding this case keeps the list from being empty, which the minimum and maximum below rely
    // on.
    all.push_back(r.total);
    const int n = int(r.history.size()) + 1;
    double lo = *std::min_element(all.begin(), all.end());
    double hi = *std::max_element(all.begin(), all.end());
    // Nearly equal totals would leave a range at or near zero, by which at() divides. A lone case
    // of 300 s gets 299 to 301, and the padding makes it 298.8 to 301.2.
    if (hi - lo < 1.0) {
        lo -= 1.0;
        hi += 1.0;
    }
    const double pad = (hi - lo) * 0.1;
    lo = std::max(0.0, lo - pad);
    hi += pad;
    // Maps a case number counted from 1 and a time to a point in the box. Of five cases, number 2
    // lies at a quarter of the width; a lone case sits in the middle. Seconds are subtracted from
    // the bottom because y grows downwards on the page.
    const auto at = [&](double case_number, double seconds) {
        const double fx = n > 1 ? (case_number - 1) / double(n - 1) : 0.5;
        return QPointF(box.left() + fx * box.width(),
                       box.bottom() - (seconds - lo) / (hi - lo) * box.height());
    };
    p.setPen(QPen(RULE, 0.75));
    p.drawRect(box);
    // text() draws at page.y, so y is moved to each axis label in turn and then restored.
    const double save_y = page.y;
    for (const double v : {lo, (lo + hi) / 2, hi}) {
        page.y = at(1, v).y() - 5;
        page.text(MARGIN, 32, format_mmss(v), 6.5, false, MUTED, Qt::AlignRight);
    }
    page.y = save_y;

    // The other cases, then the fitted curve, then this case on top.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x99, 0x99, 0x99));
    int number = 1;
    for (std::size_t i = 0; i < r.history.size(); ++i, ++number) {
        // Skips the number that belongs to this case. With case_position 2 and four others, the
        // dots get the numbers 1, 2, 4 and 5, and 3 is left for the highlighted dot.
        if (int(i) == r.case_position)
            ++number;
        p.drawEllipse(at(number, r.history[i]), 2.0, 2.0);
    }
    if (r.curve) {
        QPainterPath path;
        for (int k = 0; k <= 60; ++k) {
            const double x = 1.0 + (n - 1) * k / 60.0;
            // The intercept is a natural logarithm, so case 1 takes exp(intercept) seconds. A
            // slope of -0.2 halves that at case 32, since 32 to the power -0.2 is 0.5. Values
            // outside the axis are clamped and run along the edge of the box.
            const double y = std::exp(r.curve->intercept) * std::pow(x, r.curve->slope);
            const QPointF point = at(x, std::clamp(y, lo, hi));
            k == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.0, Qt::DashLine));
        p.drawPath(path);
    }
    const QPointF here = at(r.case_position + 1, r.total);
    p.setPen(QPen(Qt::white, 1.0));
    p.setBrush(CASE_DOT);
    p.drawEllipse(here, 4.0, 4.0);
    p.setBrush(Qt::NoBrush);
    const double label_y = page.y;
    page.y = here.y() - 14;
    // Keeps the 90-point label inside the box when this case is near the right edge.
    const double lx = std::min(here.x() + 6, box.right() - 90);
    page.text(lx, 90, QStringLiteral("this case %1").arg(format_mmss(r.total)), 7, true, CASE_DOT);
    // Counted from the y at the start of the plot; the caption lands 2 points below the box.
    page.y = label_y + height - 18;
    page.text(box.left(), box.width(),
              r.history.empty()
                  ? QStringLiteral("No other saved case of this procedure yet")
                  : QStringLiteral("Case %1 of %2 by date; dashed: learning curve (power law)")
                        .arg(r.case_position + 1)
                        .arg(n),
              7, false, MUTED, Qt::AlignHCenter);
    page.y += 12;
}

} // namespace

// Returns the finished PDF as bytes and touches no file.
QByteArray case_report_pdf(const CaseReport &r)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block matters: painter and writer must be destroyed, which completes the PDF
        // in the buffer, before the bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Page margins are zero because the drawing code adds MARGIN itself. Margins and
        // resolution are set before the painter starts, so its units are points from the paper's
        // corner.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        writer.setTitle(QStringLiteral("Case report"));
        writer.setCreator(QStringLiteral("Tavimora"));
        QPainter painter(&writer);
        Page page(painter);

        page.line(QStringLiteral("Case report"), 18, true);
        page.line(identity_line(r), 10);
        page.y += 2;
        QString totals = QStringLiteral("Total %1").arg(format_mmss(r.total, true));
        if (r.avg_total)
            totals += QStringLiteral("  \u00b7  average %1").arg(format_mmss(r.avg_total));
        if (r.best_total)
            totals += QStringLiteral("  \u00b7  best %1").arg(format_mmss(r.best_total));
        page.line(totals, 10, true);
        for (const QString &goal : r.goal_lines)
            page.line(goal, 9);
        if (!r.case_atypical_reason.isEmpty())
            page.line(QStringLiteral("Atypical case: %1 (counts in no statistic)")
                          .arg(r.case_atypical_reason),
                      9, true, MUTED);

        page.heading(QStringLiteral("Phase timeline"));
        draw_timeline(page, r);
        page.heading(QStringLiteral("Splits"));
        draw_split_table(page, r);

        page.heading(QStringLiteral("Notes"));
        if (r.notes.empty())
            page.line(QStringLiteral("none"), 8, false, MUTED);
        const int room = 8;
        for (std::size_t i = 0; i < r.notes.size(); ++i) {
            if (int(i) == room) {
                page.line(QStringLiteral("... %1 more notes").arg(int(r.notes.size()) - room), 8,
                          false, MUTED);
                break;
            }
            // simplified() turns line breaks into single spaces, so a note takes one line and is
            // cut with an ellipsis if too long.
            page.line(QStringLiteral("[%1] %2").arg(format_mmss(r.notes[i].first),
                                                    r.notes[i].second.simplified()),
                      8);
        }

        // The plot takes the height left above the footer, held between 120 and 230 points. With y
        // at 600 after the heading it gets 842 - 40 - 600 - 16 = 186.
        page.heading(QStringLiteral("This case against the learning curve"));
        // Small: the page is about the case; the curve only places it.
        draw_curve(page, r, std::clamp(PAGE_H - MARGIN - page.y - 16, 120.0, 230.0));
        // The footer has a fixed place at the top of the bottom margin, wherever the sections
        // ended.
        page.y = PAGE_H - MARGIN;
        page.text(MARGIN, CONTENT_W,
                  QStringLiteral("Tavimora case report \u00b7 for teaching review"), 6.5, false,
                  MUTED, Qt::AlignRight);
    }
    return bytes;
}

// Returns the path written, or an empty string when the user cancels or the export fails; a
// failure has then already been shown.
QString export_case_report(Prompts &prompts, QWidget *parent, const CaseReport &report,
                           const QString &folder)
{
    QString path = prompts.save_file(parent, QStringLiteral("Export case report (PDF)"),
                                     QDir(folder).filePath(case_report_file_name(report)),
                                     QStringLiteral("PDF files (*.pdf)"));
    if (path.isEmpty())
        return {};
    // "report" becomes "report.pdf", while "report.PDF" stays as typed. The returned path includes
    // the added ending.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    try {
        // The whole PDF is built before the write begins, so an error while drawing leaves the
        // chosen path untouched.
        atomic_write_bytes(path, case_report_pdf(report));
    } catch (const std::exception &e) {
        prompts.critical(parent, QStringLiteral("Export Failed"),
                         QStringLiteral("The case report could not be written."), error_text(e));
        return {};
    }
    return path;
}

} // namespace tvm
