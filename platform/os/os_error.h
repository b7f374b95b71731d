#pragma once
// The last operating-system error of the calling thread and its mapping to engine error codes.
//
// Every routine of platform/os that fails stores the errno value of that failure here before it returns its
// failure result (-1, false, 255, an empty result); success leaves the stored value alone, as the engine
// reads it only right after a failure. The value is per thread, so a failure on one thread is never attached
// to an error raised on another. This layer sits below the engine: it answers engine codes as plain numbers.

#include <cstdint>

namespace tvos {

// Engine error codes that OS failures map to (same values as the engine's DEZIVA_OS* constants).
inline constexpr int kEngineOSENOENT = 11010;   // file or path not found
inline constexpr int kEngineOSEMFILE = 11012;   // too many open files
inline constexpr int kEngineOSEACCES = 11013;   // access denied, sharing or lock conflict, target exists
inline constexpr int kEngineOSEBADF = 11014;    // invalid file handle
inline constexpr int kEngineOSENOMEM = 11016;   // out of memory
inline constexpr int kEngineOSENODEV = 11023;   // no such device
inline constexpr int kEngineOSENOTSAM = 11025;  // not the same device
inline constexpr int kEngineOSUNKNOWN = 11047;  // any other errno (the engine text shows the errno value)

// The errno value of the calling thread's last failed OS routine (0 when none failed yet).
int LastOSError();
// Sets the calling thread's last OS error (0 clears it).
void SetLastOSError(int osError);

// Engine code for an errno value:
//   ENOENT, ENOTDIR -> 11010; EMFILE, ENFILE -> 11012;
//   EACCES, EPERM, EROFS, EAGAIN/EWOULDBLOCK, EEXIST, EBUSY, ETXTBSY -> 11013; EBADF -> 11014;
//   ENOMEM -> 11016; ENODEV, ENXIO -> 11023; EXDEV -> 11025; anything else (0 included) -> 11047.
int OSErrorToEngineError(int osError);
// Engine code for the calling thread's LastOSError().
int OSErrorToEngineError();

}  // namespace tvos
