#pragma once

#include <QString>

// The two colour themes of the main window (night and light mode) as style sheets, and the
// fixed colours of the six buttons that look the same in both. Plain text, no widgets.
namespace tvm::theme {

// Set on the main window: reaches every widget and dialog parented to it.
QString window_style_sheet(bool dark);
QString video_label_style(bool dark);
QString steps_table_style(bool dark);

enum class FixedButton { Handoff, Annotate, Analysis, SaveCase, ShowSummary, LoadCase };
QString fixed_button_style(FixedButton button);

} // namespace tvm::theme
