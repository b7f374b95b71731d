// Stand-ins for operations of the data module that are built beside the rent calculation; this
// file goes when they arrive.

#include <stdexcept>

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::UpdateSummaries(int, int, int) {}

void TDataModuleData::RefreshIncomeViews(int, int, bool) {}

void TDataModuleData::AddCharge(int32_t, int32_t, bool, const std::string&, double, const std::string&,
                                const std::string&, TDateTime) {
  throw std::logic_error("AddCharge is not built yet");
}

}  // namespace tvdata
