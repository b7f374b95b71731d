// Stand-ins for operations of the data module that other work builds; this file goes when that
// work is merged.

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::CalculateRents() {}

}  // namespace tvdata
