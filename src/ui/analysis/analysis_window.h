#pragma once

#include "core/analysis/analysis_data_manager.h"
#include "core/analysis/analysis_filter.h"
#include "core/analysis/analysis_table.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;

namespace tvm {

class EncryptionHandler;
class Prompts;
class DashboardTab;
class TrendTab;
class VariabilityTab;
class DistributionTab;
class CrossProcedureTab;
class TotalsTab;

namespace analysis {
class ChartCanvas;
}

// The analysis view of the main window's "Analysis" tab: global filters (modifier and date
// range), the case count, PNG and PDF export, and six tabs of statistics and charts over
// every saved case. Built once by the main window and kept until the end; refresh_data()
// reads the case tables again after a case has been saved. Tabs are drawn when selected.
class AnalysisWindow final : public QWidget
{
    Q_OBJECT

public:
    // The main window's current step list, read afresh at every refresh (a step appended to
    // it appears in the tabs at their next refresh).
    using StepsSource = std::function<QStringList()>;

    // `access`: the key (may be null: encrypted tables are then left out) and the encryption
    // setting, which decide which copy of a table is read; `procedure_presets` is the presets
    // mapping (preset name -> preset), null or empty for none.
    AnalysisWindow(const QString &master_file, StepsSource steps, TwinAccess access,
                   nlohmann::ordered_json procedure_presets, Prompts &prompts,
                   QWidget *parent = nullptr);
    // With a fixed step list.
    AnalysisWindow(const QString &master_file, const QStringList &steps, TwinAccess access,
                   nlohmann::ordered_json procedure_presets, Prompts &prompts,
                   QWidget *parent = nullptr);
    ~AnalysisWindow() override;

    // The logged-in user's handler (after login, a password change or an unlock); used from
    // the next read on.
    void set_encryption_handler(std::shared_ptr<const EncryptionHandler> handler);
    // Reads every case table again, rebuilds the modifier list (keeping the selection where it
    // still exists), updates the count and redraws the current tab.
    void refresh_data();

    // The combined case table filtered by the current controls, in date order. Kept until
    // the controls or the data change, so the tabs of one refresh share one filtering.
    const AnalysisTable &get_filtered_df() const;

    // What the tabs read.
    QStringList steps() const { return steps_(); }
    const nlohmann::ordered_json &procedure_presets() const { return procedure_presets_; }
    AnalysisDataManager &data_mgr() { return data_mgr_; }
    const AnalysisTable &df() const { return df_; }
    QString current_modifier() const;
    const QString &master_file() const { return master_file_; }

    // The export buttons' actions.
    void export_png();
    void export_pdf();

    // Widgets, for the main window's layout and for tests.
    QComboBox *modifier_combo() const { return modifier_combo_; }
    QDateEdit *date_start() const { return date_start_; }
    QDateEdit *date_end() const { return date_end_; }
    QLabel *count_label() const { return count_label_; }
    QCheckBox *include_atypical() const { return include_atypical_; }
    // Says which case tables could not be read and what to do; hidden when all were read.
    QLabel *read_error_label() const { return read_error_label_; }
    QTabWidget *tabs() const { return tabs_; }
    QStringList all_modifiers() const { return all_modifiers_; }
    DashboardTab *dashboard_tab() const { return dashboard_; }
    TrendTab *trend_tab() const { return trend_; }
    VariabilityTab *variability_tab() const { return variability_; }
    DistributionTab *distribution_tab() const { return distribution_; }
    CrossProcedureTab *cross_procedure_tab() const { return cross_; }
    TotalsTab *totals_tab() const { return totals_; }

private:
    void build_ui();
    void fill_modifier_combo(const QString &keep);
    void update_count();
    // Reads every case table afresh; a table or folder that cannot be read is shown in
    // read_error_label, never taken for an empty history.
    void load_tables(bool force_reload);
    void refresh_current_tab();
    void refresh_tab(int index);
    // The chart the PNG export writes on the current tab; null on "Totals".
    analysis::ChartCanvas *current_canvas() const;

    QString master_file_;
    StepsSource steps_;
    nlohmann::ordered_json procedure_presets_;
    Prompts &prompts_;
    AnalysisDataManager data_mgr_;
    AnalysisTable df_;
    QStringList all_modifiers_;
    // The last filtering and what it was made from.
    mutable std::optional<CaseFilter> filtered_for_;
    mutable AnalysisTable filtered_;

    QComboBox *modifier_combo_ = nullptr;
    QDateEdit *date_start_ = nullptr;
    QDateEdit *date_end_ = nullptr;
    QLabel *count_label_ = nullptr;
    QCheckBox *include_atypical_ = nullptr;
    QLabel *read_error_label_ = nullptr;
    QStringList read_errors_;
    QPushButton *export_png_btn_ = nullptr;
    QPushButton *export_pdf_btn_ = nullptr;
    QTabWidget *tabs_ = nullptr;
    DashboardTab *dashboard_ = nullptr;
    TrendTab *trend_ = nullptr;
    VariabilityTab *variability_ = nullptr;
    DistributionTab *distribution_ = nullptr;
    CrossProcedureTab *cross_ = nullptr;
    TotalsTab *totals_ = nullptr;
};

} // namespace tvm
