#pragma once

#include "analysis_compute.h"
#include "chart_builder.h"

#include <QWidget>

#include <vector>

class QFrame;
class QLabel;
class QTableWidget;
class QChart;

namespace tvm {

class AnalysisWindow;
namespace analysis {
class ChartCanvas;
}

// The first analysis tab: five summary cards of the whole-case time, the learning-curve
// chart and a table rating every step. Follows the window's filters. Owned by the window.
class DashboardTab final : public QWidget
{
public:
    explicit DashboardTab(AnalysisWindow *win);

    void refresh();

    QChart *figure() const;
    analysis::ChartCanvas *canvas() const { return canvas_; }
    QTableWidget *step_table() const { return step_table_; }
    // The value label of a card, by its title ("Total Cases", "Average Time", ...).
    QLabel *card_value(const QString &title) const;

private:
    struct Card
    {
        QString title;
        QFrame *frame = nullptr;
        QLabel *value = nullptr;
        QString color;
    };
    Card make_card(const QString &title);
    void set_card(Card &card, const QString &value, const char *color = nullptr);
    void draw_learning_curve(const std::vector<analysis::CasePoint> &cases);
    void fill_step_table(const AnalysisTable &table);

    AnalysisWindow *win_;
    Card card_total_;
    Card card_avg_;
    Card card_best_;
    Card card_last10_;
    Card card_trend_;
    analysis::ChartCanvas *canvas_ = nullptr;
    QTableWidget *step_table_ = nullptr;
    std::vector<analysis::CasePoint> points_; // the cases drawn, for tool tips
    analysis::XYChart drawn_;
};

} // namespace tvm
