#pragma once

#include "app/redazivu_dozev.h"
#include "app/window_actions.h"
#include "core/casefiles/case_file.h"
#include "core/video/batch_queue.h"
#include "ui/coach/coach_actions.h"
#include "ui/common/action_registry.h"
#include "ui/presets/procedure_actions.h"
#include "ui/security/security_actions.h"
#include "ui/security/security_session.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/timing_actions.h"
#include "ui/update/update_actions.h"
#include "ui/update/update_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tvm::test {

// The window tests' view of the main window's widgets, state and services, which the window
// keeps private. Read and set them as the window's own code would; start operations through
// their actions (run_action) or their keys, as the user does.
struct WindowProbe final
{
    explicit WindowProbe(RedazivuDozev &window)
        : w(window)
        , surgery_mode(window.surgery_mode)
        , is_dark_mode(window.is_dark_mode)
        , concat_tmpdir_(window.concat_tmpdir_)
        , retinal_tab_index(window.retinal_tab_index)
        , trim_thread_(window.trim_thread_)
        , conv_thread_(window.conv_thread_)
        , concat_thread_(window.concat_thread_)
        , batch_conv_thread_(window.batch_conv_thread_)
        , batch_concat_thread_(window.batch_concat_thread_)
    { }

    WindowWidgets &ui() { return w.ui_; }
    CaseTimingController &timing() { return w.timing(); }
    // The case on screen: its definition (steps, modifier, master table), snapshot and saves.
    CaseWorkspace &workspace() { return *w.workspace_; }
    CaseDefinition &definition() { return w.workspace_->definition(); }
    CaseStorage &case_storage() { return w.case_storage(); }
    // The account session: settings, accounts, key, audit log, user and inactivity timer.
    SecuritySession &security() { return w.security(); }
    AppSettings &settings() { return w.settings(); }
    UpdateController &update_controller() { return *w.update_controller_; }
    BatchQueue &batch_queue() { return *w.batch_queue; }
    // Reads the statistics of the master case table afresh.
    void load_stats() { w.load_stats(); }
    bool is_closing() const { return w.is_closing(); }
    void _restart_timing() { w._restart_timing(); }
    QString _retinal_export_path() const { return w._retinal_export_path(); }
    void _set_load_busy(bool busy) { w._set_load_busy(busy); }
    void _set_retinal_case_context(const QString &case_file)
    {
        w._set_retinal_case_context(case_file);
    }
    void _trigger_full_case_review() { w._trigger_full_case_review(); }

    RedazivuDozev &w;
    QString &surgery_mode;
    bool &is_dark_mode;
    std::optional<QString> &concat_tmpdir_;
    int &retinal_tab_index;
    WorkerHandle &trim_thread_;
    WorkerHandle &conv_thread_;
    WorkerHandle &concat_thread_;
    WorkerHandle &batch_conv_thread_;
    WorkerHandle &batch_concat_thread_;
};

inline WindowProbe probe(RedazivuDozev &window)
{
    return WindowProbe(window);
}
inline WindowProbe probe(RedazivuDozev *window)
{
    return WindowProbe(*window);
}
inline WindowProbe probe(const std::unique_ptr<RedazivuDozev> &window)
{
    return WindowProbe(*window);
}

// The window's action registry, found among its children as any code holding the window
// can find it.
inline ActionRegistry &actions(QWidget &window)
{
    auto *registry = window.findChild<ActionRegistry *>();
    if (!registry)
        throw std::logic_error("the window has no action registry");
    return *registry;
}
inline ActionRegistry &actions(RedazivuDozev *window)
{
    return actions(*window);
}
inline ActionRegistry &actions(const std::unique_ptr<RedazivuDozev> &window)
{
    return actions(*window);
}

// Runs the registered action `id` as its key, button or menu item does; a failed check when
// there is none or it is disabled.
template<typename Window> void run_action(Window &&window, const QString &id)
{
    EXPECT_TRUE(actions(window).trigger(id)) << id.toStdString();
}

// The window's widgets and menu actions.
template<typename Window> WindowWidgets &ui(Window &&window)
{
    return probe(window).ui();
}

} // namespace tvm::test

namespace tvm {
// Found by argument-dependent lookup from any test that holds a window.
using test::actions;
using test::probe;
using test::run_action;
using test::ui;
} // namespace tvm
