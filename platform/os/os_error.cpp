/*
 * Holds one errno value per thread and maps errno values to engine codes; the overload without an
 * argument maps the stored value and leaves it in place.
 */
#include "platform/os/os_error.h"

#include <cerrno>

namespace tvos {

namespace {
thread_local int tLastOSError = 0;
}  // namespace

int LastOSError() {
  return tLastOSError;
}

void SetLastOSError(int osError) {
  tLastOSError = osError;
}

int OSErrorToEngineError(int osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
      return kEngineOSENOENT;
    case EMFILE:
    case ENFILE:
      return kEngineOSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    // A separate case for EWOULDBLOCK would be a duplicate label there and would not compile.
    case EAGAIN:  // EWOULDBLOCK is the same value on Linux
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
      return kEngineOSEACCES;
    case EBADF:
      return kEngineOSEBADF;
    case ENOMEM:
      return kEngineOSENOMEM;
    case ENODEV:
    case ENXIO:
      return kEngineOSENODEV;
    case EXDEV:
      return kEngineOSENOTSAM;
    default:
      return kEngineOSUNKNOWN;
  }
}

int OSErrorToEngineError() {
  return OSErrorToEngineError(tLastOSError);
}

}  // namespace tvos
