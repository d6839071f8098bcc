// The widgets of the main window: the video panel on the left, the tabs on the right.
#include "redazivu_dozev.h"

#include "ui/analysis/analysis_window.h"
#include "base/app_paths.h"
#include "key_map.h"
#include "layout_rules.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/common/theme.h"
#include "ui/timing/trim_slider.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tvm {

namespace {

QPushButton *make_button(const QString &text, QWidget *parent, const QString &tooltip = {})
{
    auto *button = new QPushButton(text, parent);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

// The shipped presets; an empty set when the file is missing or unreadable.
nlohmann::ordered_json shipped_presets()
{
    QFile file(app_paths::resource_path(QStringLiteral("procedure_presets.json")));
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::ordered_json::object();
    try {
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    } catch (const std::exception &) {
        return nlohmann::ordered_json::object();
    }
}

} // namespace

void RedazivuDozev::_build_ui()
{
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    workspace_layout = new QHBoxLayout;
    outer->addLayout(workspace_layout);
    setCentralWidget(central);

    _build_video_panel();

    right_panel = new QWidget(central);
    auto *right = new QVBoxLayout(right_panel);
    tabs = new QTabWidget(right_panel);
    right->addWidget(tabs, 1);
    key_hint_label = new QLabel(key_hint_text(), right_panel);
    key_hint_label->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    key_hint_label->setWordWrap(true);
    right->addWidget(key_hint_label);

    workspace_layout->addWidget(left_panel, 3);
    workspace_layout->addWidget(right_panel, 1);

    _build_analysis_tab();
    _build_setup_tab();
    _build_timer_tab();
    _build_results_tab();

    retinal_drawing = new RetinalDrawingWidget(prompts_relay_, this);
    retinal_drawing->export_path_provider = [this] {
        return _retinal_export_path();
    };
    retinal_drawing->set_eye(lat_input->currentText().trimmed());
    connect(lat_input, &QComboBox::currentTextChanged, retinal_drawing,
            [this](const QString &eye) { retinal_drawing->set_eye(eye.trimmed()); });
    const bool vitreoretinal = surgery_mode == QLatin1String(surgery::VITREORETINAL);
    if (vitreoretinal)
        retinal_tab_index = tabs->addTab(retinal_drawing, tr("Retinal Drawing"));
    else
        retinal_drawing->hide();
    vr_skills->setVisible(vitreoretinal);

    connect(tabs, &QTabWidget::currentChanged, this, &RedazivuDozev::_on_main_tab_changed);
    if (tabs->currentIndex() == layout::SETUP_TAB)
        _on_main_tab_changed(layout::SETUP_TAB);
    else
        tabs->setCurrentIndex(layout::SETUP_TAB);
    left_panel->show();
}

void RedazivuDozev::_build_video_panel()
{
    left_panel = new QWidget(centralWidget());
    left_panel->setMinimumWidth(300);
    auto *layout = new QVBoxLayout(left_panel);

    video_label = new QLabel(tr("no video loaded"), left_panel);
    video_label->setAlignment(Qt::AlignCenter);
    video_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    video_label->setAccessibleName(tr("Video"));
    layout->addWidget(video_label, 1);

    // The timing controller connects the slider's and the overlay's signals itself.
    seek_slider = new TrimSlider(left_panel);
    seek_slider->setEnabled(false);
    seek_slider->setAccessibleName(tr("Video position and trim range"));
    layout->addWidget(seek_slider);

    playback_overlay = new PlaybackControlOverlay(video_label);
    speed_box = playback_overlay->speed_box;

    time_label = new QLabel(QStringLiteral("0:00 / 0:00"), left_panel);
    time_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(time_label);

    progress = new QProgressBar(left_panel);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setAccessibleName(tr("Progress"));
    layout->addWidget(progress);

    status = new QLabel(tr("ready"), left_panel);
    // A description, not a name: a name would hide the text itself from screen readers, and
    // without one each new status is announced.
    status->setAccessibleDescription(tr("Status"));
    layout->addWidget(status);
}

void RedazivuDozev::_build_analysis_tab()
{
    auto *container = new QWidget(tabs);
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 4, 0, 0);
    auto *row = new QHBoxLayout;
    new_case_btn = make_button(QStringLiteral("\uff0b New Case"), container);
    new_case_btn->setFixedWidth(120);
    connect(new_case_btn, &QPushButton::clicked, this,
            [this] { tabs->setCurrentIndex(layout::SETUP_TAB); });
    row->addWidget(new_case_btn);
    row->addStretch(1);
    layout->addLayout(row);
    analysis_widget = new AnalysisWindow(
        master_file, [this] { return steps; }, encryption_handler(), shipped_presets(),
        prompts_relay_, container);
    layout->addWidget(analysis_widget, 1);
    tabs->addTab(container, tr("Analysis"));
}

void RedazivuDozev::_build_setup_tab()
{
    auto *page = new QWidget(tabs);
    auto *layout = new QVBoxLayout(page);

    auto *meta = new QGroupBox(tr("case metadata"), page);
    auto *form = new QFormLayout(meta);
    date_input = new QDateEdit(QDate::currentDate(), meta);
    date_input->setCalendarPopup(true);
    date_input->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    form->addRow(tr("date"), date_input);

    lat_input = new QComboBox(meta);
    lat_input->setEditable(true);
    lat_input->addItems({QStringLiteral("OD"), QStringLiteral("OS")});
    form->addRow(tr("eye (OD/OS)"), lat_input);

    mod_input = new QComboBox(meta);
    mod_input->setEditable(true);
    mod_input->lineEdit()->setPlaceholderText(tr("Manual Override or Select Preset"));
    connect(mod_input, &QComboBox::currentTextChanged, this,
            &RedazivuDozev::_on_manual_modifier_changed);
    modifier_btn = new QToolButton(meta);
    modifier_btn->setText(QStringLiteral("\u2699\ufe0f"));
    modifier_btn->setToolTip(tr("Configure Steps & Presets"));
    modifier_btn->setAccessibleName(tr("Configure Steps & Presets"));
    connect(modifier_btn, &QToolButton::clicked, this, &RedazivuDozev::open_preset_dialog);
    auto *procedure_row = new QHBoxLayout;
    procedure_row->addWidget(mod_input, 1);
    procedure_row->addWidget(modifier_btn);
    auto *procedure_label = new QLabel(tr("procedure"), meta);
    procedure_label->setBuddy(mod_input);
    form->addRow(procedure_label, procedure_row);

    name_input = new QLineEdit(meta);
    form->addRow(tr("MRN"), name_input);
    layout->addWidget(meta);
    _refresh_procedure_list();

    auto *load_row = new QHBoxLayout;
    load_btn = make_button(tr("load video parts"), page);
    add_batch_btn = make_button(tr("add to batch queue"), page);
    connect(load_btn, &QPushButton::clicked, this, &RedazivuDozev::load_videos);
    connect(add_batch_btn, &QPushButton::clicked, this, &RedazivuDozev::add_to_batch_queue);
    load_row->addWidget(load_btn);
    load_row->addWidget(add_batch_btn);
    layout->addLayout(load_row);

    load_case_btn = make_button(QStringLiteral("\U0001f4c2 load saved case"), page);
    connect(load_case_btn, &QPushButton::clicked, this, &RedazivuDozev::load_case);
    layout->addWidget(load_case_btn);

    log_without_video_btn
        = make_button(tr("Log case without video"), page,
                      tr("Save case metadata, total time, and vitreoretinal skill counts without "
                         "a video."));
    connect(log_without_video_btn, &QPushButton::clicked, this,
            &RedazivuDozev::log_case_without_video);
    layout->addWidget(log_without_video_btn);
    layout->addSpacing(15);

    auto *batch = new QGroupBox(tr("batch processing queue"), page);
    auto *batch_layout = new QVBoxLayout(batch);
    batch_queue_label = new QLabel(tr("pending -> processing"), batch);
    // "processing job 2 of 3: {file name}" is wider than the tab column.
    batch_queue_label->setWordWrap(true);
    batch_list = new QListWidget(batch);
    batch_list->setMaximumHeight(150);
    batch_list->setAccessibleName(tr("batch processing queue"));
    batch_layout->addWidget(batch_queue_label);
    batch_layout->addWidget(batch_list);
    layout->addWidget(batch);
    layout->addStretch(1);
    tabs->addTab(page, tr("Setup"));
}

void RedazivuDozev::_build_timer_tab()
{
    auto *page = new QWidget(tabs);
    auto *layout = new QVBoxLayout(page);
    // Narrow margins: at 1280 px the tab column is about 300 px wide and the step table
    // needs every pixel of it for its five columns.
    layout->setContentsMargins(4, 6, 4, 4);

    auto *timers = new QGroupBox(tr("timers"), page);
    auto *timers_layout = new QVBoxLayout(timers);
    timers_layout->setContentsMargins(4, 6, 4, 4);
    steps_table = new ReorderableStepsTree(timers);
    timers_layout->addWidget(steps_table);

    add_timer_step_btn
        = make_button(tr("+ add step"), timers,
                      tr("Add a step to this case, then drag it to the desired position."));
    connect(add_timer_step_btn, &QPushButton::clicked, this, &RedazivuDozev::add_timer_step);
    timers_layout->addWidget(add_timer_step_btn);

    digital_label = new QLabel(QStringLiteral("0:00.00"), timers);
    digital_label->setAlignment(Qt::AlignCenter);
    digital_label->setStyleSheet(
        QStringLiteral("font-size: 36px; font-weight: bold; color: #00d000;"));
    digital_label->setAccessibleDescription(tr("case time"));
    timers_layout->addWidget(digital_label);

    avg_total_label = new QLabel(tr("avg total: -"), timers);
    avg_total_label->setAlignment(Qt::AlignCenter);
    avg_total_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #999;"));
    timers_layout->addWidget(avg_total_label);

    auto *previous_row = new QHBoxLayout;
    previous_segment_label = new QLabel(tr("previous segment"), timers);
    previous_delta_label = new QLabel(timers);
    previous_delta_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    previous_row->addWidget(previous_segment_label);
    previous_row->addWidget(previous_delta_label);
    timers_layout->addLayout(previous_row);
    layout->addWidget(timers);

    auto *controls = new QGroupBox(tr("controls"), page);
    auto *controls_layout = new QVBoxLayout(controls);
    mark_btn = make_button(tr("mark step done"), controls);
    undo_btn = make_button(tr("undo last"), controls);
    annotate_btn = make_button(QStringLiteral("\U0001f4dd add annotation"), controls);
    ai_coach_btn = make_button(tr("AI Coach: OFF"), controls);
    connect(mark_btn, &QPushButton::clicked, this, &RedazivuDozev::mark_step_done);
    connect(undo_btn, &QPushButton::clicked, this, &RedazivuDozev::undo_last_step);
    connect(annotate_btn, &QPushButton::clicked, this, &RedazivuDozev::add_annotation);
    connect(ai_coach_btn, &QPushButton::clicked, this, &RedazivuDozev::toggle_ai_coach);
    controls_layout->addWidget(mark_btn);
    controls_layout->addWidget(undo_btn);
    controls_layout->addWidget(annotate_btn);
    controls_layout->addWidget(ai_coach_btn);
    auto *handoff_row = new QHBoxLayout;
    handoff_btn = make_button(tr("Handoff (Space)"), controls);
    connect(handoff_btn, &QPushButton::clicked, this, &RedazivuDozev::increment_handoff);
    handoff_label = new QLabel(tr("Count: 0"), controls);
    handoff_row->addWidget(handoff_btn);
    handoff_row->addWidget(handoff_label);
    controls_layout->addLayout(handoff_row);
    layout->addWidget(controls);

    auto *trimming = new QGroupBox(tr("trimming"), page);
    auto *trim_row = new QHBoxLayout(trimming);
    set_start_btn = make_button(tr("set start"), trimming);
    set_end_btn = make_button(tr("set end"), trimming);
    connect(set_start_btn, &QPushButton::clicked, this, &RedazivuDozev::set_crop_start);
    connect(set_end_btn, &QPushButton::clicked, this, &RedazivuDozev::set_crop_end);
    trim_row->addWidget(set_start_btn);
    trim_row->addWidget(set_end_btn);
    layout->addWidget(trimming);

    vr_skills = new VitreoretinalSkillsWidget(prompts_relay_, *_settings, page);
    layout->addWidget(vr_skills, 1);
    tabs->addTab(page, tr("Timer"));
}

void RedazivuDozev::_build_results_tab()
{
    auto *page = new QWidget(tabs);
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(tr("Comparison Mode"), page);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(title);
    comparison_toggle = new QComboBox(page);
    comparison_toggle->addItems(
        {tr("All cases average"), tr("Best 10 average"), tr("Fastest Video Ghost")});
    comparison_toggle->setAccessibleName(tr("Comparison Mode"));
    title->setBuddy(comparison_toggle);
    connect(comparison_toggle, &QComboBox::currentIndexChanged, this,
            &RedazivuDozev::toggle_comparison_mode);
    layout->addWidget(comparison_toggle);
    comp_status_label = new QLabel(page);
    layout->addWidget(comp_status_label);
    layout->addSpacing(10);

    analysis_btn = make_button(QStringLiteral("\U0001f4ca Analysis"), page);
    connect(analysis_btn, &QPushButton::clicked, this,
            [this] { tabs->setCurrentIndex(layout::ANALYSIS_TAB); });
    show_summary_btn = make_button(QStringLiteral("\U0001f4cb show summary"), page);
    connect(show_summary_btn, &QPushButton::clicked, this, &RedazivuDozev::show_summary);
    save_case_btn = make_button(QStringLiteral("\U0001f4be save case"), page);
    connect(save_case_btn, &QPushButton::clicked, this, &RedazivuDozev::save_case);
    layout->addWidget(analysis_btn);
    layout->addWidget(show_summary_btn);
    layout->addWidget(save_case_btn);
    layout->addStretch(1);
    tabs->addTab(page, tr("Results"));
}

// The tab column keeps a quarter of the width, but never less than its tab titles need, so
// that every tab stays readable without scroll arrows.
void RedazivuDozev::_fit_tab_panel()
{
    if (!tabs || !right_panel)
        return;
    tabs->tabBar()->ensurePolished();
    const QMargins margins = right_panel->layout()->contentsMargins();
    right_panel->setMinimumWidth(tabs->tabBar()->sizeHint().width() + margins.left()
                                 + margins.right() + 4);
}

void RedazivuDozev::_update_overlay_position()
{
    if (!playback_overlay || !video_label || !video_label->isVisible())
        return;
    playback_overlay->reposition();
}

void RedazivuDozev::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (playback_overlay)
        _update_overlay_position();
}

} // namespace tvm
