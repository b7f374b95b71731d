#pragma once
// Engine errors: every failure inside the engine is raised as EDEZIVAEngineError, carrying a
// numeric code (8705..15878) and the names that give the failure its context.
//
// Thread-safety: RaiseEngineError may be called from any thread. The context is built under the
// engine's error section and the exception is thrown after that section is released.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/os/database_error.h"

namespace deziva {

// The names and positions that fill an error text. Each name is cut to 255 characters when stored.
struct TErrorNames {
  std::string RemoteServer;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Message;
  std::string ProcedureName;
  std::string EventName;
  int32_t Line = 0;
  int32_t Column = 0;
};

// The full error context: the code, the operating-system and socket errors noted before the raise,
// and the names.
struct TErrorContext {
  uint16_t Code = 0;
  uint32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  TErrorNames Names;
};

// The database error, shared with the data-access framework: the base of every database failure.
using EDatabaseError = tvos::EDatabaseError;

// The engine's exception. what() is "DEZIVA Engine Error # <code> <text>".
class EDEZIVAEngineError : public EDatabaseError {
 public:
  explicit EDEZIVAEngineError(const TErrorContext& context);

  uint16_t ErrorCode() const { return FContext.Code; }
  uint32_t OSErrorCode() const { return FContext.OSErrorCode; }
  int32_t SocketErrorCode() const { return FContext.SocketErrorCode; }
  const TErrorNames& Names() const { return FContext.Names; }
  // The database server the failure concerns.
  const std::string& RemoteHost() const { return FContext.Names.RemoteServer; }
  const std::string& UserName() const { return FContext.Names.UserName; }
  const std::string& DatabaseName() const { return FContext.Names.DatabaseName; }
  const std::string& TableName() const { return FContext.Names.TableName; }
  const std::string& FieldName() const { return FContext.Names.FieldName; }
  const std::string& IndexName() const { return FContext.Names.IndexName; }
  // The detail text: the parser's message of an SQL or filter error, a trigger's error, a server's.
  const std::string& ErrorText() const { return FContext.Names.Message; }
  const std::string& ProcedureName() const { return FContext.Names.ProcedureName; }
  const std::string& EventName() const { return FContext.Names.EventName; }
  int32_t Line() const { return FContext.Names.Line; }
  int32_t Column() const { return FContext.Names.Column; }

 private:
  TErrorContext FContext;
};

// Raises the engine error `code` with the given context names. Never returns.
[[noreturn]] void RaiseEngineError(uint16_t code, const TErrorNames& names = {});

// The text of `code` with the context's names filled in, at most 254 characters;
// "An unknown error occurred" for a code without a text.
std::string EngineErrorText(uint16_t code, const TErrorNames& names);

// The constant name of a code ("DEZIVA_..."), or "" for a code without a name.
std::string ErrorCodeName(uint16_t code);

// The constant name of a remote request code ("REQUEST_..."), or "" for any other value.
std::string RequestCodeName(uint16_t code);

// The code of an engine error; 11047 for any other exception.
uint16_t ErrorCodeOf(const std::exception& e);

// The operating-system and socket error numbers that the next raise on this thread carries.
// They are per thread so that a failure on one thread never attaches to an error raised on another;
// a raise resets both to 0.
void NoteOSError(uint32_t osError);
uint32_t LastNotedOSError();
void NoteSocketError(int32_t socketError);

}  // namespace deziva
