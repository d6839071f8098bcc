// The window at the sizes of common screens, in both surgical modes and both themes: every
// tab's widgets keep clear of one another and every text fits the widget that shows it.
#include "window_fixture.h"
#include "window_probe.h"

#include "core/casefiles/case_saver_rows.h"
#include "core/cases/case_storage.h"
#include "core/security/security_config.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/goal_field.h"
#include "ui/timing/reorderable_steps_tree.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>

using namespace tvm;

namespace {

// Lays out the real window at several sizes and gathers, as readable strings, sibling widgets that
// overlap and texts wider than the widget showing them. A recursive walk asks for the text
// overflow of each visible child and names it with its class, object name and text; the tests
// expect the gathered list to be empty, so a failure prints the problems themselves. Geometry is
// only valid once pending layout events have run, so the window is settled after a resize or tab
// change before it is measured. The walk reads header texts but not table cells, so the goal
// column test measures cells itself.
QString describe(const QWidget *w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    // Many widgets have no object name, so the shown text identifies them in a failure. Label text
    // is cut to 40 characters to keep the message short, and the accessible name serves only
    // widgets that are neither buttons nor labels.
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        name += QStringLiteral(" \"%1\"").arg(button->text());
    else if (const auto *label = qobject_cast<const QLabel *>(w))
        name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    else if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" [%1]").arg(w->accessibleName());
    return name;
}

double widest_line(const QFontMetricsF &metrics, const QString &text)
{
    double widest = 0.0;
    // A text with line breaks is as wide as its longest line: "ab\nabcd" measures as "abcd". Empty
    // text gives 0.
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// What the text of one widget needs beyond its width, if anything.
std::optional<QString> text_overflow(const QWidget *w)
{
    const QFontMetricsF metrics(w->font());
    double need = 0.0;
    double have = w->width();
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        // A wrapping label can continue on the next line, and an Ignored policy means the layout
        // disregards the width the text asks for, so neither counts as an overflow.
        if (label->wordWrap() || label->text().isEmpty()
            || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            return std::nullopt;
        // Measuring the raw string would count the tags as text, so a document lays out the markup
        // and its margins on both sides are taken off again.
        if (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setHtml(label->text());
            need = doc.idealWidth() - 2 * doc.documentMargin();
        } else {
            need = widest_line(metrics, label->text());
        }
        have = label->contentsRect().width();
    } else if (const auto *check = qobject_cast<const QCheckBox *>(w)) {
        // QCheckBox is also a QAbstractButton, so this branch has to come before the button branch
        // or the room for the box would be left out.
        if (check->text().isEmpty())
            return std::nullopt;
        need = metrics.horizontalAdvance(check->text()) + 16; // the box beside it
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        // A tool button with an icon may show the icon alone, so its text is no proof of needed
        // width.
        if (button->text().isEmpty()
            || (qobject_cast<const QToolButton *>(w) && !button->icon().isNull()))
            return std::nullopt;
        // The ampersand marks the shortcut letter and is not drawn, so it is removed from a copy
        // before measuring.
        need = widest_line(metrics, QString(button->text()).remove(QLatin1Char('&'))) + 6;
    } else if (const auto *edit = qobject_cast<const QLineEdit *>(w)) {
        // Typed text scrolls inside a line edit, so only a placeholder that is currently showing
        // is measured. The edit inside a combo box is left out.
        if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()
            || qobject_cast<const QComboBox *>(edit->parentWidget()))
            return std::nullopt;
        need = metrics.horizontalAdvance(edit->placeholderText()) + 8;
    } else if (const auto *header = qobject_cast<const QHeaderView *>(w)) {
        if (header->orientation() != Qt::Horizontal || !header->model())
            return std::nullopt;
        // Each section is judged against its own width and the first one too narrow is returned. A
        // title of 50 px needs 58, so a section of 57 is reported.
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            const double section_need = metrics.horizontalAdvance(text) + 8;
            if (section_need > header->sectionSize(i))
                return QStringLiteral("column \"%1\" needs %2 px, has %3")
                    .arg(text)
                    .arg(section_need, 0, 'f', 0)
                    .arg(header->sectionSize(i));
        }
        return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Text metrics are fractional while widget widths are whole pixels, so half a pixel is
    // forgiven: 80.4 fits in 80, 80.6 does not.
    if (need <= have + 0.5)
        return std::nullopt;
    return QStringLiteral("text needs %1 px, has %2").arg(need, 0, 'f', 0).arg(have);
}

// Every visible widget under `parent`: siblings that overlap, and texts that do not fit.
void collect_problems(const QWidget *parent, QStringList &problems)
{
    QList<const QWidget *> shown;
    // Pages of unselected tabs are not visible, so a walk covers only the current tab. Only direct
    // children are compared, because their geometries share the parent's coordinates.
    for (const QWidget *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->isWindow() && !child->size().isEmpty())
            shown.append(child);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Starting at i + 1 tests each pair once. Widgets that merely touch do not intersect: one
        // at x 0 with width 50 is clear of one at x 50.
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                problems << QStringLiteral("%1 overlaps %2 in %3")
                                .arg(describe(shown[i]), describe(shown[j]), describe(parent));
        if (const auto overflow = text_overflow(shown[i]))
            problems << describe(shown[i]) + QStringLiteral(": ") + *overflow;
        collect_problems(shown[i], problems);
    }
}

void settle()
{
    // Laying out one widget can post new layout requests for others, so a single pass may leave
    // old geometry behind. The fixed count keeps the wait bounded.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(WindowTest, EveryTabFitsAtCommonScreenSizes)
{
    auto window = make_window(false);
    window->show();
    const QList<QSize> sizes = {{1280, 720}, {1366, 768}, {1920, 1080}};
    // One window goes through 2 modes, 2 themes and 3 sizes, 12 combinations, so each layout also
    // starts from the state the previous one left.
    for (const char *mode : {"cataract", "vitreoretinal"}) {
        ui(window).mode_actions.value(QString::fromLatin1(mode))->trigger();
        for (const bool dark : {true, false}) {
            ui(window).theme_action->setChecked(dark);
            for (const QSize &size : sizes) {
                window->resize(size);
                settle();
                const QString where
                    = QStringLiteral("%1 %2 %3x%4")
                          .arg(QString::fromLatin1(mode),
                               dark ? QStringLiteral("night") : QStringLiteral("light"))
                          .arg(size.width())
                          .arg(size.height());
                // The window takes the screen's size: it asks for no more.
                EXPECT_EQ(window->size(), size) << where.toStdString();
                for (int tab = 0; tab < ui(window).tabs->count(); ++tab) {
                    ui(window).tabs->setCurrentIndex(tab);
                    // A page that was hidden during the resize may get its layout only when it is
                    // shown, so events must run again after each tab change.
                    settle();
                    QStringList problems;
                    collect_problems(window.get(), problems);
                    // Similar unnamed widgets can give identical lines; one of each is enough.
                    problems.removeDuplicates();
                    EXPECT_EQ(problems, QStringList())
                        << where.toStdString() << ", tab "
                        << ui(window).tabs->tabText(tab).toStdString();
                }
            }
        }
    }
}

// Racing a goal adds the "target" columns: seven columns in the Timer tab's quarter of a
// 1280 x 720 window. Every time and header is whole, no column is pushed out of view, and
// the step names keep the room of a name like "Main wound"; a longer name is elided and
// says itself whole in its tool tip.
TEST_F(WindowTest, StepNamesFitBesideTheGoalColumnsAt1280By720)
{
    auto window = make_window(false);
    probe(window).security().security_config().set({"security", "encrypt_patient_data"}, false);
    // Three earlier cases of the default steps: a goal is then shared out among them.
    const QStringList steps = probe(window).timing().session().steps();
    CaseTable history;
    for (int c = 0; c < 3; ++c) {
        std::vector<StepRecord> records;
        double at = 0.0;
        for (const QString &step : steps) {
            // The splits are 95.25, 105.75 and 116.25 seconds for the three cases, so a step's
            // best and average times differ. Within the first case the second step runs from 95.25
            // to 190.5.
            const double split = 95.25 + 10.5 * c;
            records.push_back(
                {"2026-01-0" + QString::number(c + 1), "OD", "", step, at, at + split, split});
            at += split;
        }
        put_row(
            history,
            case_row({"2026-01-0" + QString::number(c + 1), "", "MRN" + QString::number(c), "OD"},
                     steps, records),
            std::nullopt);
    }
    probe(window).case_storage()._save_csv_dataframe(history,
                                                     probe(window).definition().master_file);
    // The window existed before this history was written, so the statistics are loaded explicitly,
    // ahead of setting the goal that is shared out by them.
    probe(window).load_stats();
    QLineEdit *goal = ui(window).goal_field->input();
    goal->setText(QStringLiteral("15:00"));
    // Setting the text from code does not emit this signal, so it is sent by hand, as Enter or
    // leaving the field would.
    emit goal->editingFinished();
    ReorderableStepsTree *table = ui(window).steps_table;
    ASSERT_TRUE(table->target_columns_visible());
    ASSERT_EQ(table->topLevelItemCount(), steps.size());

    window->show();
    window->resize(1280, 720);
    ui(window).tabs->setCurrentIndex(2);
    settle();
    QHeaderView *header = table->header();
    const QFontMetrics metrics(table->font());
    // Qt's item views keep this margin on each side of a cell's text, hence the doubled value in
    // the checks below. With a margin of 3, a text of 40 px needs a column of 46.
    const int text_margin
        = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    QStringList widths;
    for (int column = 0; column < table->columnCount(); ++column)
        widths << QString::number(header->sectionSize(column));
    const std::string where = "sections " + widths.join(' ').toStdString() + " in "
        + std::to_string(table->viewport()->width());

    EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << where;
    // Nor does the Timer page scroll sideways: the clock and the buttons beside the table
    // stay whole.
    QScrollArea *page = nullptr;
    // The page's scroll area may be several parents up; the loop ends at the nearest one, or with
    // null, which the assertion catches.
    for (QWidget *w = table->parentWidget(); w && !page; w = w->parentWidget())
        page = qobject_cast<QScrollArea *>(w);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->horizontalScrollBar()->isVisible())
        << where << ", page " << page->widget()->width() << " in " << page->viewport()->width();
    QStringList problems; // the headers' texts
    collect_problems(table, problems);
    EXPECT_EQ(problems, QStringList()) << where;
    // A hidden scroll bar alone would not prove that the column is in view, so its right edge is
    // checked too: position 260 plus width 50 needs a viewport of at least 310.
    EXPECT_LE(header->sectionViewportPosition(ReorderableStepsTree::VS_TARGET)
                  + header->sectionSize(ReorderableStepsTree::VS_TARGET),
              table->viewport()->width())
        << where;
    EXPECT_GE(header->sectionSize(ReorderableStepsTree::STEP),
              metrics.horizontalAdvance("Main wound") + 2 * text_margin)
        << where;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = table->topLevelItem(row);
        EXPECT_EQ(item->toolTip(ReorderableStepsTree::STEP),
                  item->text(ReorderableStepsTree::STEP));
        // The step name column is left out because long names may be elided; the tool tip check
        // above covers those.
        for (int column = ReorderableStepsTree::SPLIT; column <= ReorderableStepsTree::VS_TARGET;
             ++column)
            EXPECT_GE(header->sectionSize(column),
                      metrics.horizontalAdvance(item->text(column)) + 2 * text_margin)
                << where << ", column " << column << " row " << row;
    }
}
