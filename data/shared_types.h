#pragma once
// Value types of the data layer's services that the data module's routines also take and give:
// the screens reach them through data/data_module.h without the services' headers.

#include <cstdint>
#include <string>

namespace tvdata {

// One item of the custom-fee menu (data/services/fee_rules.h): its caption, the fee exactly
// (ten-thousandths).
struct TFeeMenuItem {
  std::string Caption;
  int64_t Fee = 0;
};

// The parents whose children follow them into the recycle bin (data/services/recycle_bin.h).
enum class TRecycleCascade { None, Property, Tenant };

}  // namespace tvdata
