#pragma once

#include "core/report/case_report.h"

#include <QByteArray>
#include <QString>

class QWidget;

namespace tvm {

class Prompts;

// The case report as one A4 page of PDF (vector text, so it can be searched and copied):
// identity, the phase timeline in split colours, the split table with averages, best,
// deltas and targets, the atypical marks and the notes with their times, and this case's
// total against the learning curve of the procedure.
QByteArray case_report_pdf(const CaseReport &report);

// "Export case report (PDF)...": asks where to write (offering `folder` and the report's
// file name) and writes the page whole. A failure is a message box; nothing is left behind.
// Gives the path written, or "" when cancelled or failed.
QString export_case_report(Prompts &prompts, QWidget *parent, const CaseReport &report,
                           const QString &folder);

} // namespace tvm
