/*
 * Loads the saved cases into one table, filters it by the controls at the top and lets six tabs
 * draw from it, with export to PNG and PDF. load_tables() fills the table and the list of read
 * errors; get_filtered_df() keeps one filtered copy that is reused until a control or the data
 * changes. Loading has to come before build_ui(), which fills the modifier list from the table,
 * and update_count() needs the widgets that build_ui() makes. After a change of data or of a
 * connected filter, the count is updated first and then only the current tab is redrawn; other
 * tabs catch up when they are selected.
 */
#include "analysis_window.h"

#include "analysis_compute.h"
#include "analysis_style.h"
#include "chart_canvas.h"
#include "chart_export.h"
#include "cross_procedure_tab.h"
#include "dashboard_tab.h"
#include "distribution_tab.h"
#include "totals_tab.h"
#include "trend_tab.h"
#include "variability_tab.h"

#include "base/console.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/analysis/analysis_filter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tvm {

using namespace analysis;

namespace {

// Positions of the tabs in the tab widget. refresh_tab() and current_canvas() compare the tab
// widget's index with these values, so their order must match the addTab() calls in build_ui().
enum TabIndex { DASHBOARD, TRENDS, VARIABILITY, DISTRIBUTIONS, CROSS_PROCEDURE, TOTALS };

} // namespace

// Wraps the list in a function that holds its own copy, so later changes to the caller's list do
// not reach the tabs.
AnalysisWindow::AnalysisWindow(const QString &master_file, const QStringList &steps,
                               TwinAccess access, nlohmann::ordered_json procedure_presets,
                               Prompts &prompts, QWidget *parent)
    : AnalysisWindow(
        master_file, [steps] { return steps; }, std::move(access), std::move(procedure_presets),
        prompts, parent)
{ }

// An empty `steps` function is replaced by one that returns an empty list, because calling an
// empty std::function throws. Presets that are not a JSON object become an empty object, so
// readers can rely on a mapping. `prompts` is kept as a reference and must outlive the window.
AnalysisWindow::AnalysisWindow(const QString &master_file, StepsSource steps, TwinAccess access,
                               nlohmann::ordered_json procedure_presets, Prompts &prompts,
                               QWidget *parent)
    : QWidget(parent)
    , master_file_(master_file)
    , steps_(steps ? std::move(steps) : StepsSource([] { return QStringList(); }))
    , procedure_presets_(procedure_presets.is_object() ? std::move(procedure_presets)
                                                       : nlohmann::ordered_json::object())
    , prompts_(prompts)
    , data_mgr_(std::move(access))
{
    setWindowTitle(QStringLiteral("Surgical Analysis Dashboard"));
    load_tables(false);
    // The master file stands in only when the load found no cases and reported no error. After a
    // read error the table stays empty, so that the message is not paired with figures from
    // another source.
    if (df_.empty() && read_errors_.isEmpty() && !master_file_.isEmpty())
        df_ = data_mgr_.load_master_file(master_file_).value_or(AnalysisTable());
    all_modifiers_ = modifier_choices(df_);
    build_ui();
    update_count();
    // The first drawing has to be asked for: the tab widget's signal is connected after the tabs
    // are added, so nothing has drawn the dashboard yet.
    dashboard_->refresh();
}

// Qt deletes the child widgets in the base class destructor, after this class's own members are
// gone, so a tab must not read the window's data while it is being destroyed.
AnalysisWindow::~AnalysisWindow() = default;

void AnalysisWindow::build_ui()
{
    setStyleSheet(GLOBAL_STYLESHEET);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Filter:"), this));
    modifier_combo_ = new QComboBox(this);
    modifier_combo_->setAccessibleName(QStringLiteral("Filter"));
    modifier_combo_->addItems(all_modifiers_);
    filters->addWidget(modifier_combo_);
    filters->addWidget(new QLabel(QStringLiteral("  Date from:"), this));
    date_start_ = new QDateEdit(QDate(2000, 1, 1), this);
    date_start_->setAccessibleName(QStringLiteral("Date from"));
    filters->addWidget(date_start_);
    filters->addWidget(new QLabel(QStringLiteral("to:"), this));
    date_end_ = new QDateEdit(QDate::currentDate(), this);
    date_end_->setAccessibleName(QStringLiteral("Date to"));
    filters->addWidget(date_end_);
    for (QDateEdit *edit : {date_start_, date_end_}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Qt shows this text in place of the date while the field stands at its minimum date.
        edit->setSpecialValueText(QStringLiteral("Any"));
    }
    include_atypical_ = new QCheckBox(QStringLiteral("Include atypical cases"), this);
    include_atypical_->setToolTip(
        QStringLiteral("Count the cases and steps marked atypical in every statistic"));
    filters->addWidget(include_atypical_);
    count_label_ = new QLabel(this);
    count_label_->setStyleSheet(
        QStringLiteral("color: %1; font-style: italic;").arg(QLatin1String(TEXT_MUTED)));
    filters->addWidget(count_label_);
    filters->addStretch(1);
    export_png_btn_ = new QPushButton(QStringLiteral("Export PNG"), this);
    export_pdf_btn_ = new QPushButton(QStringLiteral("Export PDF Report"), this);
    filters->addWidget(export_png_btn_);
    filters->addWidget(export_pdf_btn_);
    layout->addLayout(filters);

    // Stays hidden here; update_count() fills and shows it when a load has left errors.
    read_error_label_ = new QLabel(this);
    read_error_label_->setWordWrap(true);
    read_error_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    read_error_label_->setStyleSheet(
        QStringLiteral("color: #ff6b6b; border: 1px solid #ff6b6b; padding: 6px;"));
    read_error_label_->hide();
    layout->addWidget(read_error_label_);

    tabs_ = new QTabWidget(this);
    // The tabs receive this window on construction, but addTab() moves them into the tab widget,
    // so their parentWidget() is not this window afterwards.
    dashboard_ = new DashboardTab(this);
    trend_ = new TrendTab(this);
    variability_ = new VariabilityTab(this);
    distribution_ = new DistributionTab(this);
    cross_ = new CrossProcedureTab(this);
    totals_ = new TotalsTab(this);
    tabs_->addTab(dashboard_, QStringLiteral("Dashboard"));
    tabs_->addTab(trend_, QStringLiteral("Trends"));
    tabs_->addTab(variability_, QStringLiteral("Variability"));
    tabs_->addTab(distribution_, QStringLiteral("Distributions"));
    tabs_->addTab(cross_, QStringLiteral("Cross-Procedure"));
    tabs_->addTab(totals_, QStringLiteral("Totals"));
    layout->addWidget(tabs_, 1);

    // The signals are connected last. Filling the combo box and adding the first tab both change a
    // current item, and a handler running then would meet widgets that are still null.
    connect(modifier_combo_, &QComboBox::currentTextChanged, this, [this] {
        update_count();
        refresh_current_tab();
    });
    connect(include_atypical_, &QCheckBox::toggled, this, [this] {
        update_count();
        refresh_current_tab();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { refresh_tab(index); });
    connect(export_png_btn_, &QPushButton::clicked, this, [this] { export_png(); });
    connect(export_pdf_btn_, &QPushButton::clicked, this, [this] { export_pdf(); });
}

// Only passes the handler on; the table already loaded stays as it is until refresh_data() reads
// again.
void AnalysisWindow::set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler)
{
    data_mgr_.set_encryption_handler(std::move(handler));
}

QString AnalysisWindow::current_modifier() const
{
    return modifier_combo_->currentText();
}

// The result refers to a member that a later call overwrites once the controls or the data have
// changed, so callers should fetch it again at each refresh and not hold on to it.
const AnalysisTable &AnalysisWindow::get_filtered_df() const
{
    CaseFilter filter;
    filter.modifier = current_modifier();
    filter.date_from = start_date_bound(date_start_->date());
    filter.date_to = end_date_bound(date_end_->date());
    filter.include_atypical = include_atypical_->isChecked();
    // Compares the stored filter field by field. A filter field added above must be added here
    // too, or changing it would return the old rows.
    const bool same = filtered_for_ && filtered_for_->modifier == filter.modifier
        && filtered_for_->date_from == filter.date_from && filtered_for_->date_to == filter.date_to
        && filtered_for_->include_atypical == filter.include_atypical;
    if (!same) {
        // The key is stored after the filtering has succeeded, so an exception leaves the old rows
        // with their old key.
        filtered_ = filter_in_date_order(df_, filter);
        filtered_for_ = filter;
    }
    return filtered_;
}

// The order matters: the stored filter knows the controls but not the data, so it is dropped
// before update_count() filters again, and the modifier list is rebuilt before that so the count
// matches the final selection.
void AnalysisWindow::refresh_data()
{
    load_tables(true);
    filtered_for_.reset(); // the cases changed: filter afresh
    fill_modifier_combo(modifier_combo_->currentText());
    update_count();
    refresh_current_tab();
}

void AnalysisWindow::load_tables(bool force_reload)
{
    // The errors describe the latest load only; without this, tables that can be read again would
    // still be listed.
    read_errors_.clear();
    try {
        df_ = data_mgr_.load_all_procedure_data(force_reload);
        // Failures of single tables are collected here while the combined table is kept; an
        // exception, handled below, discards it entirely.
        for (const auto &failure : data_mgr_.last_read_failures())
            read_errors_ << QStringLiteral("%1: %2").arg(failure.path, failure.message);
    } catch (const std::exception &e) {
        print_line(
            QStringLiteral("Analysis: could not read the case tables: %1").arg(error_text(e)));
        read_errors_ << error_text(e);
        // Cases from an earlier load must not stay on view as if they were current.
        df_ = AnalysisTable();
    }
}

void AnalysisWindow::fill_modifier_combo(const QString &keep)
{
    all_modifiers_ = modifier_choices(df_);
    // Emptying and refilling the list changes the current text, and each change would filter and
    // redraw for a passing selection. The block lasts to the end of the method and covers the
    // final choice too, so the caller has to update the count and the tab itself.
    const QSignalBlocker blocker(modifier_combo_);
    modifier_combo_->clear();
    modifier_combo_->addItems(all_modifiers_);
    const int index = modifier_combo_->findText(keep);
    // findText() returns -1 when the kept modifier no longer exists; the first entry is then
    // selected.
    modifier_combo_->setCurrentIndex(index >= 0 ? index : 0);
}

// Asking for the row count also runs the filtering when it is out of date, so the tab redrawn next
// can reuse the result.
void AnalysisWindow::update_count()
{
    count_label_->setText(case_count_text(get_filtered_df().row_count()));
    if (read_errors_.isEmpty()) {
        read_error_label_->hide();
        read_error_label_->clear();
        return;
    }
    // join() puts a bullet between entries only, so the first one gets its bullet separately.
    read_error_label_->setText(
        QStringLiteral("Part of the case history could not be read, so the figures below are "
                       "incomplete:\n%1\nWhat to do: log in with the password these files were "
                       "saved with; if the salt file \".tavimora_salt\" was replaced, restore "
                       "it from the backup of this data directory. The files have not been "
                       "changed.")
            .arg(QStringLiteral("\u2022 ") + read_errors_.join(QStringLiteral("\n\u2022 "))));
    read_error_label_->setAccessibleDescription(read_error_label_->text());
    read_error_label_->show();
}

void AnalysisWindow::refresh_current_tab()
{
    refresh_tab(tabs_->currentIndex());
}

// An index outside the six tabs, such as the -1 Qt reports when there is no current tab, does
// nothing.
void AnalysisWindow::refresh_tab(int index)
{
    try {
        switch (index) {
        case DASHBOARD:
            dashboard_->refresh();
            break;
        case TRENDS:
            trend_->refresh();
            break;
        case VARIABILITY:
            variability_->refresh();
            break;
        case DISTRIBUTIONS:
            distribution_->refresh();
            break;
        case CROSS_PROCEDURE:
            cross_->refresh();
            break;
        case TOTALS:
            totals_->refresh();
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        // Drawing must not take the window down; the tab keeps what it showed.
        print_line(QStringLiteral("Analysis: could not draw the tab: %1").arg(error_text(e)));
    }
}

// "Totals" and an index without a tab both give null, so callers must check the result before
// using it.
ChartCanvas *AnalysisWindow::current_canvas() const
{
    switch (tabs_->currentIndex()) {
    case DASHBOARD:
        return dashboard_->canvas();
    case TRENDS:
        return trend_->canvas();
    case VARIABILITY:
        return variability_->canvas();
    case DISTRIBUTIONS:
        return distribution_->canvas();
    case CROSS_PROCEDURE:
        return cross_->canvas();
    default:
        return nullptr;
    }
}

void AnalysisWindow::export_png()
{
    ChartCanvas *canvas = current_canvas();
    if (!canvas) {
        prompts_.warning(this, QStringLiteral("Export"),
                         QStringLiteral("No graph to export on current tab."));
        return;
    }
    QString path = prompts_.save_file(this, QStringLiteral("Save Graph"), QString(),
                                      QStringLiteral("PNG Files (*.png);;All Files (*)"));
    // An empty path ends the export without a message.
    if (path.isEmpty())
        return;
    // The file is always a PNG image; a name without an extension gets ".png".
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    QString error;
    // Failure comes back as false with the text in `error`, whereas the PDF export below reports
    // it by exception.
    if (!save_figure_png(*canvas, path, &error)) {
        prompts_.critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to save graph:\n%1").arg(error));
        return;
    }
    prompts_.information(this, QStringLiteral("Saved"),
                         QStringLiteral("Graph saved to %1").arg(path));
}

void AnalysisWindow::export_pdf()
{
    const QString path = prompts_.save_file(this, QStringLiteral("Save PDF Report"), QString(),
                                            QStringLiteral("PDF Files (*.pdf);;All Files (*)"));
    if (path.isEmpty())
        return;
    // Covers everything from opening the report to finish(), so a failure in a redraw or in
    // writing a page ends in the same message and never in the "saved" one.
    try {
        PdfReport report(path);
        // The dashboard as last drawn; the other three redrawn with their current settings.
        report.add_page(*dashboard_->canvas());
        // Calls the tab directly and not through refresh_tab(), which catches exceptions: a failed
        // redraw would then put the old chart into the report unnoticed.
        trend_->refresh();
        report.add_page(*trend_->canvas());
        distribution_->refresh();
        report.add_page(*distribution_->canvas());
        variability_->refresh();
        report.add_page(*variability_->canvas());
        report.finish();
    } catch (const std::exception &e) {
        prompts_.critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to export PDF:\n%1").arg(error_text(e)));
        return;
    }
    prompts_.information(this, QStringLiteral("Saved"),
                         QStringLiteral("PDF report saved to %1").arg(path));
}

} // namespace tvm
