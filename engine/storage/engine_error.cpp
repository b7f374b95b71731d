/*
 * Turns an error code and a set of context names into an exception or a plain message text.
 * Operating-system and socket numbers are noted per thread beforehand; RaiseEngineError copies
 * them with the shortened names into a context, clears them and throws. The exception's
 * constructor and EngineErrorText share TextFor, which looks the code up in the error table and
 * fills in its placeholders.
 */
#include "engine/storage/engine_error.h"

#include <mutex>

#include "engine/storage/engine_error_table.h"

namespace deziva {

namespace {

// Guards the shared context while an error is built, so two raisers never mix their names.
std::recursive_mutex& ErrorSection() {
  static std::recursive_mutex section;
  return section;
}

thread_local uint32_t tlsOSError = 0;
thread_local int32_t tlsSocketError = 0;

std::string Cut255(const std::string& s) {
  return s.size() > 255 ? s.substr(0, 255) : s;
}

// The value that fills the n-th placeholder of a text, by the field the table names for it.
std::string FieldValue(TErrorField field, const TErrorContext& ctx) {
  const TErrorNames& n = ctx.Names;
  switch (field) {
    case TErrorField::RemoteServer:
      return n.RemoteServer;
    case TErrorField::User:
      return n.UserName;
    case TErrorField::Database:
      return n.DatabaseName;
    case TErrorField::Table:
      return n.TableName;
    case TErrorField::Field:
      return n.FieldName;
    case TErrorField::Index:
      return n.IndexName;
    case TErrorField::Message:
      return n.Message;
    case TErrorField::Procedure:
      return n.ProcedureName;
    case TErrorField::Event:
      return n.EventName;
    case TErrorField::Line:
      return std::to_string(static_cast<uint32_t>(n.Line));
    case TErrorField::Column:
      return std::to_string(static_cast<uint32_t>(n.Column));
    case TErrorField::OSError:
      return std::to_string(ctx.OSErrorCode);
  }
  return {};
}

// Fills the template's own "%s" and "%u" placeholders in order; the values are inserted as they
// are, so a name that holds "%s" shows literally.
std::string FillText(const TErrorText& entry, const TErrorContext& ctx) {
  std::string out;
  std::size_t next = 0;
  const std::string_view text = entry.Text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound on i + 1 keeps a '%' at the very end from reading past the text; it is copied like
    // any other character.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
      if (next < entry.Fields.size()) out += FieldValue(entry.Fields[next], ctx);
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  // Cuts the tail of the finished text: in 8965 the words before the table name take 41
  // characters, so at most 213 of the name remain.
  if (out.size() > 254) out.resize(254);
  return out;
}

std::string TextFor(const TErrorContext& ctx) {
  const TErrorText* entry = FindErrorText(ctx.Code);
  // Codes 0 and 11284 are listed with empty texts, so they end here just as unlisted codes do.
  if (entry == nullptr || entry->Text.empty()) return "An unknown error occurred";
  return FillText(*entry, ctx);
}

}  // namespace

// The base is built before FContext, so the text is made from the parameter. The prefix is not
// counted in the 254-character limit.
EDEZIVAEngineError::EDEZIVAEngineError(const TErrorContext& context)
    : EDatabaseError("DEZIVA Engine Error # " + std::to_string(context.Code) + " " + TextFor(context)),
      FContext(context) {}

void RaiseEngineError(uint16_t code, const TErrorNames& names) {
  TErrorContext ctx;
  {
    std::lock_guard<std::recursive_mutex> guard(ErrorSection());
    ctx.Code = code;
    ctx.OSErrorCode = tlsOSError;
    ctx.SocketErrorCode = tlsSocketError;
    ctx.Names.RemoteServer = Cut255(names.RemoteServer);
    ctx.Names.UserName = Cut255(names.UserName);
    ctx.Names.DatabaseName = Cut255(names.DatabaseName);
    ctx.Names.TableName = Cut255(names.TableName);
    ctx.Names.FieldName = Cut255(names.FieldName);
    ctx.Names.IndexName = Cut255(names.IndexName);
    ctx.Names.Message = Cut255(names.Message);
    ctx.Names.ProcedureName = Cut255(names.ProcedureName);
    ctx.Names.EventName = Cut255(names.EventName);
    ctx.Names.Line = names.Line;
    ctx.Names.Column = names.Column;
    // Cleared only after being copied above; otherwise a later raise on this thread would carry
    // the numbers of this failure.
    tlsOSError = 0;
    tlsSocketError = 0;
  }
  throw EDEZIVAEngineError(ctx);
}

// Leaves the noted numbers in place for a later raise. Names go in uncut, yet the text equals a
// raised one's, since the 254 limit on the text is below the 255 limit on a name.
std::string EngineErrorText(uint16_t code, const TErrorNames& names) {
  TErrorContext ctx;
  ctx.Code = code;
  ctx.OSErrorCode = tlsOSError;
  ctx.Names = names;
  return TextFor(ctx);
}

std::string ErrorCodeName(uint16_t code) {
  const TErrorText* entry = FindErrorText(code);
  return entry == nullptr ? std::string() : std::string(entry->Name);
}

std::string RequestCodeName(uint16_t code) {
  return std::string(FindRequestName(code));
}

// Matches by dynamic type, so a std::bad_alloc gives 11047, the table's unknown operating system
// error.
uint16_t ErrorCodeOf(const std::exception& e) {
  if (const auto* engineError = dynamic_cast<const EDEZIVAEngineError*>(&e)) return engineError->ErrorCode();
  return 11047;
}

void NoteOSError(uint32_t osError) {
  tlsOSError = osError;
}
uint32_t LastNotedOSError() {
  return tlsOSError;
}
void NoteSocketError(int32_t socketError) {
  tlsSocketError = socketError;
}

}  // namespace deziva
