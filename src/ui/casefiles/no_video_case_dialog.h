#pragma once

#include "core/casefiles/no_video_case.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLineEdit;
class QSpinBox;

namespace tvm {

class CaseStorage;
class Prompts;

// "Log Case Without Video": asks for the total operative time in hours, minutes and seconds.
// Created and run by NoVideoCaseLogger.
class NoVideoCaseDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit NoVideoCaseDialog(QWidget *parent = nullptr);

    QSpinBox *hours() const { return hours_; }
    QSpinBox *minutes() const { return minutes_; }
    QSpinBox *seconds() const { return seconds_; }
    int total_seconds() const;
    // "atypical (reason)": a reason marks the whole case atypical (a complication); empty
    // leaves it unmarked. Starts with the case's current mark.
    QLineEdit *atypical_reason() const { return atypical_reason_; }

private:
    QSpinBox *hours_ = nullptr;
    QSpinBox *minutes_ = nullptr;
    QSpinBox *seconds_ = nullptr;
    QLineEdit *atypical_reason_ = nullptr;
};

// The main window's "Log case without video": checks the MRN, asks for the time, writes the
// case (log_no_video_case) and reports through Prompts. Owned by the caller for one action.
class NoVideoCaseLogger final
{
public:
    NoVideoCaseLogger(const CaseStorage &storage, Prompts &prompts, QWidget *dialog_parent);

    // `snapshot` supplies the fields, mode, step list and skills; `set_status` writes the
    // status line. Gives the files written, or nothing when stopped or failed.
    std::optional<NoVideoCaseFiles>
    log_case_without_video(const CaseSnapshot &snapshot, const NoVideoCaseHooks &hooks,
                           const std::function<void(const QString &)> &set_status = {});

private:
    const CaseStorage &storage_;
    Prompts &prompts_;
    QPointer<QWidget> dialog_parent_;
};

} // namespace tvm
