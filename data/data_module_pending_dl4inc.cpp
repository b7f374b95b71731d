// Stand-ins for the summaries and view refreshes that are built beside the income rows; they go
// when both are together.

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::UpdateSummaries(int, int, int) {}

void TDataModuleData::RefreshIncomeViews(int, int, bool) {}

void TDataModuleData::RefreshExpenseViews(bool) {}

}  // namespace tvdata
