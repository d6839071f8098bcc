/*
 * Builds the starting case definition, whose empty modifier also determines its case table name.
 */
#include "case_definition.h"

#include "core/cases/case_storage.h"
#include "core/timing/timing_session.h"

namespace tvm {

CaseDefinition CaseDefinition::standard()
{
    return {TimingSession::DEFAULT_STEPS, QString(), CaseStorage::get_csv_filename(QString())};
}

} // namespace tvm
