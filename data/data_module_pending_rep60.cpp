// Operations that other work of this version builds; each refuses until it lands.

#include "data/data_module.h"
#include "data/exceptions.h"

namespace tvdata {

bool TDataModuleData::SendMail(const std::string&, const std::string&, const std::string&,
                               const std::vector<std::string>&, bool) {
  throw ENonLoggedException("SendMail is not available yet");
}

}  // namespace tvdata
