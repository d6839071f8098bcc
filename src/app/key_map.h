#pragma once

#include <QMetaType>
#include <QString>

// The one-hand key map of the timing workflow. The key code alone decides, so keypad
// digits act like the top row.
namespace tvm {

enum class KeyAction {
    None,
    MarkStepDone,
    TogglePlay,
    UndoLastStep,
    StepBackwardFrame,
    AddAnnotation,
    StepForwardFrame,
    SetCropStart,
    SetCropEnd,
    CycleSpeed,
    IncrementHandoff,
    PreviousStepBoundary,
    NextStepBoundary,
};

// `key` is a Qt::Key code.
KeyAction key_action(int key);

// The rich-text table of the "Keyboard Shortcuts" box.
QString keyboard_shortcuts_html();

// The one-line hint under the tabs.
QString key_hint_text();

} // namespace tvm

Q_DECLARE_METATYPE(tvm::KeyAction)
