// The widgets of the main window: the video panel on the left, the tabs on the right.
#include "redazivu_dozev.h"

#include "base/app_paths.h"
#include "key_map.h"
#include "layout_rules.h"
#include "ui/analysis/analysis_window.h"
#include "ui/coach/coach_actions.h"
#include "ui/common/action_registry.h"
#include "ui/common/theme.h"
#include "ui/drawing/retinal_drawing_widget.h"
#include "ui/drawing/vitreoretinal_skills_widget.h"
#include "ui/presets/procedure_actions.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/goal_field.h"
#include "ui/timing/playback_control_overlay.h"
#include "ui/timing/reorderable_steps_tree.h"
#include "ui/timing/timing_actions.h"
#include "ui/timing/trim_slider.h"
#include "window_actions.h"

#include <QAction>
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
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tvm {

namespace {

// The parent owns the button, so callers never delete it. Clicks are not wired here; each caller
// follows up with _bind_button.
QPushButton *make_button(const QString &text, QWidget *parent, const QString &tooltip = {})
{
    auto *button = new QPushButton(text, parent);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

// The page of a tab in the right column, scrolling when the window is too short for it:
// its widgets keep the heights they need instead of being drawn over one another.
QScrollArea *scrolling(QWidget *page, QTabWidget *tabs)
{
    auto *area = new QScrollArea(tabs);
    // Lets the page stretch to the area's width. Without it the page would keep its own size hint
    // and leave a wide column partly empty.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // setWidget takes ownership and moves the page from the tab widget into the area's viewport,
    // so only the area may be added as a tab.
    area->setWidget(page);
    return area;
}

// The shipped presets; an empty set when the file is missing or unreadable.
nlohmann::ordered_json shipped_presets()
{
    QFile file(app_paths::resource_path(QStringLiteral("procedure_presets.json")));
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::ordered_json::object();
    try {
        // A syntax error throws, and the handler below turns it into an empty object, so a damaged
        // file costs the presets but not the start. ordered_json keeps the keys in the order of
        // the file.
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    } catch (const std::exception &) {
        return nlohmann::ordered_json::object();
    }
}

// The comparison box's entries in their order.
const QString *const COMPARISON_ACTIONS[]
    = {&window_action::COMPARE_ALL_CASES, &window_action::COMPARE_BEST_10,
       &window_action::COMPARE_VIDEO_GHOST};

} // namespace

// Builds the widgets in an order the later steps rely on: the setup tab creates lat_input and the
// timer tab creates vr_skills, both used further down, and the actions come last because they take
// their texts from finished buttons. workspace_, prompts_, settings_ and actions_ are dereferenced
// on the way and must exist before this runs.
void RedazivuDozev::_build_ui()
{
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    ui_.workspace_layout = new QHBoxLayout;
    outer->addLayout(ui_.workspace_layout);
    setCentralWidget(central);

    // Needs the central widget to be in place, because the panel takes centralWidget() as its
    // parent.
    _build_video_panel();

    ui_.right_panel = new QWidget(central);
    auto *right = new QVBoxLayout(ui_.right_panel);
    ui_.tabs = new QTabWidget(ui_.right_panel);
    right->addWidget(ui_.tabs, 1);
    ui_.key_hint_label = new QLabel(key_hint_text(), ui_.right_panel);
    ui_.key_hint_label->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    ui_.key_hint_label->setWordWrap(true);
    right->addWidget(ui_.key_hint_label);

    // Stretch 3 to 1 gives the right column a quarter of the width: of 1280 px about 320, before
    // margins. _fit_tab_panel raises that share when the tabs need more.
    ui_.workspace_layout->addWidget(ui_.left_panel, 3);
    ui_.workspace_layout->addWidget(ui_.right_panel, 1);

    // The order of these calls fixes the tab indexes: Analysis 0, Setup 1, Timer 2, Results 3. The
    // constants in layout are used as indexes into this sequence, so moving a call means changing
    // them as well.
    _build_analysis_tab();
    _build_setup_tab();
    _build_timer_tab();
    _build_results_tab();

    ui_.retinal_drawing = new RetinalDrawingWidget(*prompts_, this);
    // Both providers are functions rather than values, so the drawing widget gets the export path
    // and the encryption state as they are at the moment it asks.
    ui_.retinal_drawing->export_path_provider = [this] {
        return _retinal_export_path();
    };
    ui_.retinal_drawing->encryption_in_force = [this] {
        return case_storage_._encryption_active();
    };
    // The box chose its first entry, OD, while it was being filled, before the connection below
    // existed. The starting value therefore has to be handed over by hand. It is trimmed because
    // the field also accepts typed text.
    ui_.retinal_drawing->set_eye(ui_.lat_input->currentText().trimmed());
    connect(ui_.lat_input, &QComboBox::currentTextChanged, ui_.retinal_drawing,
            [this](const QString &eye) { ui_.retinal_drawing->set_eye(eye.trimmed()); });
    const bool vitreoretinal = surgery_mode == QLatin1String(surgery::VITREORETINAL);
    // The drawing widget exists in every mode because the case workspace receives a pointer to it.
    // Outside vitreoretinal mode it gets no tab and must be hidden explicitly: as a plain child of
    // the window it would otherwise appear on top of the other widgets.
    if (vitreoretinal)
        retinal_tab_index = ui_.tabs->addTab(ui_.retinal_drawing, tr("Retinal Drawing"));
    else
        ui_.retinal_drawing->hide();
    ui_.vr_skills->setVisible(vitreoretinal);

    // Connected only after the tabs were added, since adding the first tab already emits
    // currentChanged and would run the handler on a half-built window.
    connect(ui_.tabs, &QTabWidget::currentChanged, this, &RedazivuDozev::_on_main_tab_changed);
    // setCurrentIndex emits nothing when the index stays the same, so in that case the handler is
    // called directly. Either way it runs once for the setup tab.
    if (ui_.tabs->currentIndex() == layout::SETUP_TAB)
        _on_main_tab_changed(layout::SETUP_TAB);
    else
        ui_.tabs->setCurrentIndex(layout::SETUP_TAB);
    ui_.left_panel->show();
    _register_tab_actions();
}

void RedazivuDozev::_build_video_panel()
{
    ui_.left_panel = new QWidget(centralWidget());
    ui_.left_panel->setMinimumWidth(300);
    auto *layout = new QVBoxLayout(ui_.left_panel);

    ui_.video_label = new QLabel(tr("no video loaded"), ui_.left_panel);
    ui_.video_label->setAlignment(Qt::AlignCenter);
    // Ignored makes the layout disregard the label's size hint. Otherwise a large frame shown in
    // it would push the window wider; this way the picture gets whatever room is left.
    ui_.video_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    ui_.video_label->setAccessibleName(tr("Video"));
    layout->addWidget(ui_.video_label, 1);

    // The timing controller connects the slider's and the overlay's signals itself.
    ui_.seek_slider = new TrimSlider(ui_.left_panel);
    ui_.seek_slider->set_enabled(false);
    ui_.seek_slider->setAccessibleName(tr("Video position and trim range"));
    layout->addWidget(ui_.seek_slider);

    // A child of the video label that is in no layout, so nothing moves it when the label changes
    // size. _update_overlay_position has to do that.
    ui_.playback_overlay = new PlaybackControlOverlay(ui_.video_label);
    ui_.speed_box = ui_.playback_overlay->speed_box();

    ui_.time_label = new QLabel(QStringLiteral("0:00 / 0:00"), ui_.left_panel);
    ui_.time_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(ui_.time_label);

    ui_.progress = new QProgressBar(ui_.left_panel);
    ui_.progress->setRange(0, 100);
    ui_.progress->setValue(0);
    ui_.progress->setAccessibleName(tr("Progress"));
    layout->addWidget(ui_.progress);

    ui_.status = new QLabel(tr("ready"), ui_.left_panel);
    // A description, not a name: a name would hide the text itself from screen readers, and
    // without one each new status is announced.
    ui_.status->setAccessibleDescription(tr("Status"));
    layout->addWidget(ui_.status);
}

// Reads the workspace's definition while building, so _create_case_workspace must have run before.
// The steps are passed as a function and looked up on each call, while the master file is passed
// as it stands now.
void RedazivuDozev::_build_analysis_tab()
{
    auto *container = new QWidget(ui_.tabs);
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 4, 0, 0);
    auto *row = new QHBoxLayout;
    ui_.new_case_btn = make_button(QStringLiteral("\uff0b New Case"), container);
    ui_.new_case_btn->setFixedWidth(120);
    _bind_button(ui_.new_case_btn, window_action::NEW_CASE);
    row->addWidget(ui_.new_case_btn);
    row->addStretch(1);
    layout->addLayout(row);
    ui_.analysis_widget = new AnalysisWindow(
        workspace_->definition().master_file, [this] { return workspace_->definition().steps; },
        case_storage_.access(), shipped_presets(), *prompts_, container);
    layout->addWidget(ui_.analysis_widget, 1);
    ui_.tabs->addTab(container, tr("Analysis"));
}

// Fills the second tab: the case's metadata, the ways to load or log a case, and the batch queue.
// The metadata fields created here are later handed to the case workspace by
// _attach_case_workspace.
void RedazivuDozev::_build_setup_tab()
{
    auto *page = new QWidget(ui_.tabs);
    auto *layout = new QVBoxLayout(page);

    auto *meta = new QGroupBox(tr("case metadata"), page);
    auto *form = new QFormLayout(meta);
    ui_.date_input = new QDateEdit(QDate::currentDate(), meta);
    ui_.date_input->setCalendarPopup(true);
    ui_.date_input->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    form->addRow(tr("date"), ui_.date_input);

    ui_.lat_input = new QComboBox(meta);
    // Editable, so text other than OD and OS can be entered; readers of the field must not assume
    // one of the two.
    ui_.lat_input->setEditable(true);
    ui_.lat_input->addItems({QStringLiteral("OD"), QStringLiteral("OS")});
    form->addRow(tr("eye (OD/OS)"), ui_.lat_input);

    ui_.mod_input = new QComboBox(meta);
    ui_.mod_input->setEditable(true);
    // lineEdit() returns null until the box is editable, so this has to follow setEditable.
    ui_.mod_input->lineEdit()->setPlaceholderText(tr("Manual Override or Select Preset"));
    // Connected before _refresh_procedure_list fills the box, so the handler can run during
    // construction. It does nothing as long as procedure_selection_ is null.
    connect(ui_.mod_input, &QComboBox::currentTextChanged, this,
            &RedazivuDozev::_on_manual_modifier_changed);
    ui_.modifier_btn = new QToolButton(meta);
    ui_.modifier_btn->setText(QStringLiteral("\u2699\ufe0f"));
    ui_.modifier_btn->setToolTip(tr("Configure Steps & Presets"));
    ui_.modifier_btn->setAccessibleName(tr("Configure Steps & Presets"));
    _bind_button(ui_.modifier_btn, procedure_action::CONFIGURE_PRESETS);
    auto *procedure_row = new QHBoxLayout;
    procedure_row->addWidget(ui_.mod_input, 1);
    procedure_row->addWidget(ui_.modifier_btn);
    auto *procedure_label = new QLabel(tr("procedure"), meta);
    // QFormLayout links a label to its field by itself only when the row holds a single widget.
    // This row holds a layout, so the link is set by hand.
    procedure_label->setBuddy(ui_.mod_input);
    form->addRow(procedure_label, procedure_row);

    ui_.name_input = new QLineEdit(meta);
    form->addRow(tr("MRN"), ui_.name_input);
    ui_.goal_field = new GoalField(meta);
    form->addRow(tr("goal"), ui_.goal_field);
    layout->addWidget(meta);
    // Works on mod_input, which must exist by now. Without a procedure_selection_ the static
    // variant fills the box directly.
    _refresh_procedure_list();

    auto *load_row = new QHBoxLayout;
    ui_.load_btn = make_button(tr("load video parts"), page);
    ui_.add_batch_btn = make_button(tr("add to batch queue"), page);
    _bind_button(ui_.load_btn, window_action::LOAD_VIDEO_PARTS);
    _bind_button(ui_.add_batch_btn, window_action::ADD_TO_BATCH_QUEUE);
    load_row->addWidget(ui_.load_btn);
    load_row->addWidget(ui_.add_batch_btn);
    layout->addLayout(load_row);

    ui_.load_case_btn = make_button(QStringLiteral("\U0001f4c2 load saved case"), page);
    _bind_button(ui_.load_case_btn, window_action::LOAD_SAVED_CASE);
    layout->addWidget(ui_.load_case_btn);

    ui_.log_without_video_btn
        = make_button(tr("Log case without video"), page,
                      tr("Save case metadata, total time, and vitreoretinal skill counts without "
                         "a video."));
    _bind_button(ui_.log_without_video_btn, window_action::LOG_WITHOUT_VIDEO);
    layout->addWidget(ui_.log_without_video_btn);
    layout->addSpacing(15);

    auto *batch = new QGroupBox(tr("batch processing queue"), page);
    auto *batch_layout = new QVBoxLayout(batch);
    ui_.batch_queue_label = new QLabel(tr("pending -> processing"), batch);
    // "processing job 2 of 3: {file name}" is wider than the tab column.
    ui_.batch_queue_label->setWordWrap(true);
    ui_.batch_list = new QListWidget(batch);
    // Caps the queue at 150 px; a longer one scrolls inside the list instead of stretching the
    // page.
    ui_.batch_list->setMaximumHeight(150);
    ui_.batch_list->setAccessibleName(tr("batch processing queue"));
    batch_layout->addWidget(ui_.batch_queue_label);
    batch_layout->addWidget(ui_.batch_list);
    layout->addWidget(batch);
    // Takes up the spare height, so the groups stay together at the top of a tall window.
    layout->addStretch(1);
    ui_.tabs->addTab(scrolling(page, ui_.tabs), tr("Setup"));
}

// Fills the third tab with the step table, the clock, the step controls and the trim buttons. The
// buttons only name actions from timing_action and coach_action, which are registered outside
// _register_tab_actions.
void RedazivuDozev::_build_timer_tab()
{
    auto *page = new QWidget(ui_.tabs);
    auto *layout = new QVBoxLayout(page);
    // Narrow margins: at 1280 px the tab column is about 300 px wide and the step table
    // needs every pixel of it for its five columns.
    layout->setContentsMargins(4, 6, 4, 4);

    auto *timers = new QGroupBox(tr("timers"), page);
    auto *timers_layout = new QVBoxLayout(timers);
    timers_layout->setContentsMargins(4, 6, 4, 4);
    ui_.steps_table = new ReorderableStepsTree(timers);
    timers_layout->addWidget(ui_.steps_table);

    ui_.add_timer_step_btn
        = make_button(tr("+ add step"), timers,
                      tr("Add a step to this case, then drag it to the desired position."));
    _bind_button(ui_.add_timer_step_btn, timing_action::ADD_TIMER_STEP);
    timers_layout->addWidget(ui_.add_timer_step_btn);

    ui_.digital_label = new QLabel(QStringLiteral("0:00.00"), timers);
    ui_.digital_label->setAlignment(Qt::AlignCenter);
    ui_.digital_label->setStyleSheet(
        QStringLiteral("font-size: 36px; font-weight: bold; color: #00d000;"));
    // A description for the same reason as on the status label: a name would replace the running
    // time for screen readers.
    ui_.digital_label->setAccessibleDescription(tr("case time"));
    timers_layout->addWidget(ui_.digital_label);

    ui_.avg_total_label = new QLabel(tr("avg total: -"), timers);
    ui_.avg_total_label->setAlignment(Qt::AlignCenter);
    ui_.avg_total_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #999;"));
    timers_layout->addWidget(ui_.avg_total_label);

    auto *previous_row = new QHBoxLayout;
    ui_.previous_segment_label = new QLabel(tr("previous segment"), timers);
    // Starts without text; there is no difference to show before a segment has been finished.
    ui_.previous_delta_label = new QLabel(timers);
    ui_.previous_delta_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    previous_row->addWidget(ui_.previous_segment_label);
    previous_row->addWidget(ui_.previous_delta_label);
    timers_layout->addLayout(previous_row);
    layout->addWidget(timers);

    auto *controls = new QGroupBox(tr("controls"), page);
    auto *controls_layout = new QVBoxLayout(controls);
    ui_.mark_btn = make_button(tr("mark step done"), controls);
    ui_.undo_btn = make_button(tr("undo last"), controls);
    ui_.annotate_btn = make_button(QStringLiteral("\U0001f4dd add annotation"), controls);
    ui_.ai_coach_btn = make_button(tr("AI Coach: OFF"), controls);
    _bind_button(ui_.mark_btn, timing_action::MARK_STEP_DONE);
    _bind_button(ui_.undo_btn, timing_action::UNDO_LAST_STEP);
    _bind_button(ui_.annotate_btn, timing_action::ADD_ANNOTATION);
    _bind_button(ui_.ai_coach_btn, coach_action::TOGGLE);
    controls_layout->addWidget(ui_.mark_btn);
    controls_layout->addWidget(ui_.undo_btn);
    controls_layout->addWidget(ui_.annotate_btn);
    controls_layout->addWidget(ui_.ai_coach_btn);
    auto *handoff_row = new QHBoxLayout;
    ui_.handoff_btn = make_button(tr("Handoff (Space)"), controls);
    _bind_button(ui_.handoff_btn, timing_action::INCREMENT_HANDOFF);
    ui_.handoff_label = new QLabel(tr("Count: 0"), controls);
    handoff_row->addWidget(ui_.handoff_btn);
    handoff_row->addWidget(ui_.handoff_label);
    controls_layout->addLayout(handoff_row);
    layout->addWidget(controls);

    auto *trimming = new QGroupBox(tr("trimming"), page);
    auto *trim_row = new QHBoxLayout(trimming);
    ui_.set_start_btn = make_button(tr("set start"), trimming);
    ui_.set_end_btn = make_button(tr("set end"), trimming);
    _bind_button(ui_.set_start_btn, timing_action::SET_CROP_START);
    _bind_button(ui_.set_end_btn, timing_action::SET_CROP_END);
    trim_row->addWidget(ui_.set_start_btn);
    trim_row->addWidget(ui_.set_end_btn);
    layout->addWidget(trimming);

    // Created in every mode, because the workspace is given the pointer; _build_ui then shows it
    // only in vitreoretinal mode. With stretch 1 it receives the height the groups above leave
    // over.
    ui_.vr_skills = new VitreoretinalSkillsWidget(*prompts_, *settings_, page);
    layout->addWidget(ui_.vr_skills, 1);
    ui_.tabs->addTab(scrolling(page, ui_.tabs), tr("Timer"));
}

void RedazivuDozev::_build_results_tab()
{
    auto *page = new QWidget(ui_.tabs);
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(tr("Comparison Mode"), page);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(title);
    ui_.comparison_toggle = new QComboBox(page);
    // The order must match COMPARISON_ACTIONS, as the row number selects the action and is also
    // passed to toggle_comparison_mode. "Best 10 average" is row 1, so it triggers COMPARE_BEST_10
    // and ends in _select_comparison(1).
    ui_.comparison_toggle->addItems(
        {tr("All cases average"), tr("Best 10 average"), tr("Fastest Video Ghost")});
    ui_.comparison_toggle->setAccessibleName(tr("Comparison Mode"));
    title->setBuddy(ui_.comparison_toggle);
    // Each entry is an action of its own; choosing it in the box triggers it.
    connect(ui_.comparison_toggle, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The box reports -1 when nothing is selected, hence the lower bound. The connection is
        // made after addItems, so the automatic choice of row 0 does not trigger an action before
        // the actions are registered.
        if (index >= 0 && index < int(std::size(COMPARISON_ACTIONS)))
            actions_->trigger(*COMPARISON_ACTIONS[index]);
    });
    layout->addWidget(ui_.comparison_toggle);
    ui_.comp_status_label = new QLabel(page);
    layout->addWidget(ui_.comp_status_label);
    layout->addSpacing(10);

    ui_.analysis_btn = make_button(QStringLiteral("\U0001f4ca Analysis"), page);
    _bind_button(ui_.analysis_btn, window_action::SHOW_ANALYSIS);
    ui_.show_summary_btn = make_button(QStringLiteral("\U0001f4cb show summary"), page);
    _bind_button(ui_.show_summary_btn, timing_action::SHOW_SUMMARY);
    ui_.save_case_btn = make_button(QStringLiteral("\U0001f4be save case"), page);
    _bind_button(ui_.save_case_btn, window_action::SAVE_CASE);
    layout->addWidget(ui_.analysis_btn);
    layout->addWidget(ui_.show_summary_btn);
    layout->addWidget(ui_.save_case_btn);
    layout->addSpacing(10);
    ui_.case_results = new CaseResultsPanel(page);
    // The panel creates these two buttons itself; only their clicks are tied to the window's
    // actions here.
    _bind_button(ui_.case_results->mark_atypical_btn(), timing_action::MARK_ATYPICAL);
    _bind_button(ui_.case_results->export_report_btn(), window_action::EXPORT_CASE_REPORT);
    layout->addWidget(ui_.case_results);
    layout->addStretch(1);
    ui_.tabs->addTab(scrolling(page, ui_.tabs), tr("Results"));
}

// The tab column keeps a quarter of the width, but never less than its tab titles need, so
// that every tab stays readable without scroll arrows.
void RedazivuDozev::_fit_tab_panel()
{
    // A resize can arrive before _build_ui has created the widgets.
    if (!ui_.tabs || !ui_.right_panel)
        return;
    // Applies the style to the tab bar first; an unpolished bar could report a size hint based on
    // the wrong font.
    ui_.tabs->tabBar()->ensurePolished();
    const QMargins margins = ui_.right_panel->layout()->contentsMargins();
    // The titles' width plus the panel's margins and 4 px to spare: a hint of 280 with margins of
    // 9 on each side gives 280 + 9 + 9 + 4 = 302.
    int width = ui_.tabs->tabBar()->sizeHint().width() + margins.left() + margins.right() + 4;
    // The step table (two more columns while a goal is raced), the clock's line and the
    // buttons lie on a scrolling page, which would rather scroll sideways than squeeze them:
    // what the panel needs is the page's least width plus the panel's own frame around the
    // page's viewport (margins, frames, the vertical scroll bar), measured while the page is
    // on screen. A font wider than the layout's assumed one needs it as much as a raced goal.
    ReorderableStepsTree *table = ui_.steps_table;
    // The table is visible only while its tab is the current one. On other tabs the viewport's
    // size could be stale, so just the titles count.
    if (table && table->isVisible()) {
        QScrollArea *page = nullptr;
        // Climbs from the table through its group box and page to the scroll area around them. The
        // cast yields null for every other widget, and the loop ends at the first match or at the
        // top.
        for (QWidget *w = table->parentWidget(); w && !page; w = w->parentWidget())
            page = qobject_cast<QScrollArea *>(w);
        // Panel width minus viewport width is what the surroundings take up. With a page minimum
        // of 310, a panel of 320 and a viewport of 290, the result is 310 + 30 = 340. The other
        // branch applies the same sum to the table alone when no scroll area is found.
        if (page && page->widget())
            width = std::max(width,
                             page->widget()->minimumSizeHint().width() + ui_.right_panel->width()
                                 - page->viewport()->width());
        else
            width = std::max(width,
                             table->minimumSizeHint().width() + ui_.right_panel->width()
                                 - table->width());
    }
    // A minimum, not a fixed width: in a wide window the quarter share still wins, such as 400 of
    // 1600 px. The value is worked out afresh on each call, so the column can become narrower
    // again when the table needs less.
    ui_.right_panel->setMinimumWidth(width);
}

void RedazivuDozev::_update_overlay_position()
{
    // While the label is hidden its geometry says nothing useful about where the overlay belongs,
    // so the overlay is left where it is.
    if (!ui_.playback_overlay || !ui_.video_label || !ui_.video_label->isVisible())
        return;
    ui_.playback_overlay->reposition();
}

void RedazivuDozev::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Resize events may come before the video panel is built.
    if (ui_.playback_overlay)
        _update_overlay_position();
    _fit_tab_panel();
}

// The id is copied into the lambda, so the connection does not depend on the caller's string. With
// the window as context object, the connection ends when the window is destroyed.
void RedazivuDozev::_bind_button(QAbstractButton *button, const QString &id)
{
    // Looked up at the click: the controllers register their actions after the widgets exist.
    connect(button, &QAbstractButton::clicked, this, [this, id] { actions_->trigger(id); });
}

// Registers the actions the window carries out itself, so it must run after all tabs exist. Each
// takes its text from the matching button or box entry, which keeps the two wordings the same.
void RedazivuDozev::_register_tab_actions()
{
    namespace id = window_action;
    ActionRegistry &actions = *actions_;
    // run may be a member function or a lambda; both are connected with the window as receiver.
    const auto add = [this, &actions](const QString &action_id, const QString &text, auto run) {
        connect(actions.add(action_id, text), &QAction::triggered, this, run);
    };
    // Only brings the setup tab forward; the fields and the current case stay as they are.
    add(id::NEW_CASE, ui_.new_case_btn->text(),
        [this] { ui_.tabs->setCurrentIndex(layout::SETUP_TAB); });
    add(id::LOAD_VIDEO_PARTS, ui_.load_btn->text(), &RedazivuDozev::load_videos);
    add(id::ADD_TO_BATCH_QUEUE, ui_.add_batch_btn->text(), &RedazivuDozev::add_to_batch_queue);
    add(id::LOAD_SAVED_CASE, ui_.load_case_btn->text(), [this] { workspace_->load_case(); });
    add(id::LOG_WITHOUT_VIDEO, ui_.log_without_video_btn->text(),
        &RedazivuDozev::log_case_without_video);
    // index is captured by value, so each action keeps its own row number after the loop has moved
    // on.
    for (int index = 0; index < int(std::size(COMPARISON_ACTIONS)); ++index)
        add(*COMPARISON_ACTIONS[index], ui_.comparison_toggle->itemText(index),
            [this, index] { _select_comparison(index); });
    add(id::SHOW_ANALYSIS, ui_.analysis_btn->text(),
        [this] { ui_.tabs->setCurrentIndex(layout::ANALYSIS_TAB); });
    add(id::SAVE_CASE, ui_.save_case_btn->text(), &RedazivuDozev::save_case);
    add(id::EXPORT_CASE_REPORT, ui_.case_results->export_report_btn()->text(),
        &RedazivuDozev::export_case_report);
}

// Common end of both routes: a choice in the box triggers the action, which calls this, and an
// action triggered elsewhere arrives here directly.
void RedazivuDozev::_select_comparison(int index)
{
    {
        // Set from the box itself this changes nothing; from the action it shows the entry.
        const QSignalBlocker blocker(ui_.comparison_toggle);
        // With signals on, an action from elsewhere would change the box, the box would trigger
        // the action again, and toggle_comparison_mode would run twice.
        ui_.comparison_toggle->setCurrentIndex(index);
    }
    toggle_comparison_mode(index);
}

} // namespace tvm
