// Delimited text import and export of a cursor's table (text form in table_import_export.h).
//
// The import cuts the text into whole records before it parses them: the boundary scan follows
// the parser's token rules (a quote opens a quoted value only where a token starts, and a quoted
// value runs to its closing quote across line breaks), so a record is parsed only once all of it
// has been read, however the read pieces fall, and a line break inside a quoted value never ends
// a record.

#include "engine/cursor/table_import_export.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expr/import_parser.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/directory.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/names.h"
#include "engine/storage/session.h"
#include "engine/storage/text_format.h"

namespace deziva {

namespace {

constexpr size_t NoRecordEnd = std::string_view::npos;

bool IsDateTimeType(uint8_t type) {
  return type == ftDate || type == ftTime || type == ftTimeStamp;
}

// Past the line end of the first whole record at `from`, or NoRecordEnd when the text does not
// hold all of it yet. A CR followed by anything but LF ends the record too (the parser refuses it).
size_t FindRecordEnd(std::string_view text, size_t from, char delimiter) {
  size_t pos = from;
  const auto terminator = [&](char c) { return c == '\0' || c == '\r' || c == '\n' || c == delimiter; };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ') {
      ++pos;
    } else if (c == '"' || c == '\'') {
      size_t q = pos + 1;
      for (;;) {
        if (q >= text.size()) return NoRecordEnd;
        if (text[q] == c) {
          // A quote at the end of what was read may be the first of a doubled pair.
          if (q + 1 >= text.size()) return NoRecordEnd;
          if (text[q + 1] != c) break;
          ++q;
        }
        ++q;
      }
      pos = q + 1;
    } else if (c == '\n') {
      return pos + 1;
    } else if (c == '\r') {
      // With the character after it, so that the parser names what stands there instead of LF.
      if (pos + 1 >= text.size()) return NoRecordEnd;
      return pos + 2;
    } else if (terminator(c)) {
      ++pos;
    } else {
      while (pos < text.size() && !terminator(text[pos])) ++pos;
    }
  }
  return NoRecordEnd;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// ---- import ----

int32_t TDataCursor::ImportTable(TDelimitedTextOptions& options) {
  if (!Active) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  if (FRemote) {
    // The server reads the file and appends; it tells no count.
    FRemote->ImportTable(options);
    return 0;
  }
  CheckWritable();
  TImportParser parser(GetOriginalTableName(), Directory().DatabaseName(), options.Delimiter);
  parser.QuotedLineBreaks = true;
  const auto noFields = [&] {
    return std::none_of(options.Fields.begin(), options.Fields.end(),
                        [](const auto& f) { return f.has_value(); });
  };
  if (options.Headers) options.Fields.clear();
  if (!options.Headers && noFields()) parser.RaiseError("No fields specified");
  const size_t headerLimit =
      std::min<size_t>(size_t(std::max<int32_t>(options.Capacity, 0)), ImportMaxHeaderFields);

  // Positions in the cursor's field list of the list's entries (0: skipped column).
  std::vector<int32_t> positions;
  const auto positionOf = [&](const TFieldDesc& desc) {
    return int32_t(&FieldDefByName(desc.Name) - FFieldDefs.data()) + 1;
  };
  for (const auto& field : options.Fields) positions.push_back(field ? positionOf(*field) : 0);

  TEngineFile file(Session().Files());
  file.SetName(options.FileName);
  file.SetReadOnly(true);
  file.Open();
  int32_t imported = 0;
  try {
    const int64_t fileSize = file.GetSize();
    int64_t bytesRead = 0;
    bool atEnd = false;
    std::string pending;
    size_t pos = 0;
    int32_t line = 1;
    bool headerLine = options.Headers;
    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> work;
    InitRecord(record);
    const int32_t step = ProgressStep();
    int32_t lastReported = 0;

    const auto readPiece = [&] {
      const size_t keep = pending.size();
      pending.resize(keep + ImportReadSize);
      const int64_t n = file.Read(
          std::span<uint8_t>(reinterpret_cast<uint8_t*>(pending.data()) + keep, ImportReadSize), true);
      pending.resize(keep + size_t(std::max<int64_t>(n, 0)));
      if (n < int64_t(ImportReadSize)) atEnd = true;
      bytesRead += std::max<int64_t>(n, 0);
      const int32_t percent =
          fileSize > 0 ? int32_t(std::min<int64_t>(100, bytesRead * 100 / fileSize)) : 100;
      if (percent >= lastReported + step) {
        DoProgress(percent);
        lastReported = percent;
      }
    };

    const auto storeValue = [&](size_t fieldIndex) {
      std::string text = parser.GetTokenString();
      if (text.size() > ImportMaxValueLength) text.resize(ImportMaxValueLength);
      if (headerLine) {
        if (fieldIndex >= headerLimit) parser.RaiseError("Invalid number of fields");
        const TFieldDesc& field = FieldDefByName(TrimText(text));
        if (options.Fields.size() <= fieldIndex) {
          options.Fields.resize(fieldIndex + 1);
          positions.resize(fieldIndex + 1, 0);
        }
        options.Fields[fieldIndex] = field;
        positions[fieldIndex] = positionOf(field);
        return;
      }
      if (fieldIndex >= positions.size()) parser.RaiseError("Invalid number of fields");
      if (positions[fieldIndex] == 0) return;
      const TFieldDesc& target = FFieldDefs[size_t(positions[fieldIndex] - 1)];
      if (target.FieldType == ftBlob) return;
      work.assign(std::max<size_t>({size_t(MaxValueBufferSize) + 1, target.PhysicalSize, 256}), 0);
      std::memcpy(work.data(), text.data(), text.size());
      bool converted;
      if (IsDateTimeType(target.FieldType)) {
        converted =
            FormattedTextToDateTimeValue(work, target.FieldType, options.DateFormat, options.TimeFormat);
      } else if (target.FieldType == ftFloat || target.FieldType == ftBcd) {
        converted = TextToNumberValue(work, target.FieldType, target.Decimals, options.DecimalSeparator);
      } else {
        converted = ConvertFieldValue(work, {ftString, int32_t(text.size() + 1), 0},
                                      {target.FieldType, int32_t(target.PhysicalSize), target.Decimals});
      }
      if (!converted) parser.RaiseInvalidValue();
      PutField(positions[fieldIndex], record, std::span<const uint8_t>(work).first(target.PhysicalSize));
    };

    // One whole record (its line end included, none for the last line of the file).
    const auto importRecord = [&](std::string_view text) {
      parser.SetLine(text, line);
      size_t fieldIndex = 0;
      bool content = false;
      for (bool done = false; !done;) {
        const int token = parser.NextToken();
        if (token == '\r' || token == '\n' || token == ImportTokenEnd) {
          // The parser's text stops at a zero byte: one inside the record is no end of it.
          if (token == ImportTokenEnd && text.find('\0') != std::string_view::npos)
            parser.RaiseInvalidValue();
          if (headerLine && (!content || noFields())) parser.RaiseError("No fields specified");
          if (token == '\r' && parser.NextToken() != '\n') parser.RaiseExpectedChar('\n');
          if (headerLine) {
            headerLine = false;
          } else if (content) {
            AppendRecord(record);
            ++imported;
            InitRecord(record);
          }
          parser.NextLine();
          done = true;
        } else if (token == static_cast<unsigned char>(options.Delimiter)) {
          ++fieldIndex;
          content = true;
        } else {
          content = true;
          storeValue(fieldIndex);
        }
      }
      line = parser.LineNumber();
    };

    // A record too long to hold is refused at its first token.
    const auto refuseLongRecord = [&](size_t length) {
      if (length <= ImportMaxRecordSize) return;
      parser.SetLine(std::string_view(pending).substr(pos, 64), line);
      parser.NextToken();
      parser.RaiseInvalidValue();
    };
    readPiece();
    for (;;) {
      size_t end = FindRecordEnd(pending, pos, options.Delimiter);
      while (end == NoRecordEnd && !atEnd) {
        refuseLongRecord(pending.size() - pos);
        // The unread rest moves to the front before the next piece is read behind it.
        pending.erase(0, pos);
        pos = 0;
        readPiece();
        end = FindRecordEnd(pending, pos, options.Delimiter);
      }
      if (end == NoRecordEnd) end = pending.size();
      refuseLongRecord(end - pos);
      if (end > pos) importRecord(std::string_view(pending).substr(pos, end - pos));
      pos = end;
      if (pos >= pending.size() && atEnd) break;
    }
    if (headerLine) parser.RaiseError("No fields specified");
    if (lastReported != 100) DoProgress(100);
  } catch (...) {
    file.Close();
    Resynchronize();
    throw;
  }
  file.Close();
  Resynchronize();
  return imported;
}

// ---- export ----

int32_t TDataCursor::ExportTable(const TDelimitedTextOptions& options) {
  if (!Active) RaiseEngineError(DEZIVA_OSENOENT, ErrorNames());
  if (FRemote) {
    // The server writes the file; it tells no count.
    FRemote->ExportTable(options);
    return 0;
  }
  const auto raise = [&](const std::string& message, const std::string& fieldName = {}) {
    TErrorNames names = ErrorNames();
    names.Message = message;
    names.FieldName = fieldName;
    RaiseEngineError(DEZIVA_EXPORTERROR, names);
  };
  std::vector<int32_t> positions;
  for (const auto& field : options.Fields)
    if (field) positions.push_back(int32_t(&FieldDefByName(field->Name) - FFieldDefs.data()) + 1);
  if (positions.empty()) raise("No fields specified for export data");

  TEngineFile file(Session().Files());
  file.SetName(options.FileName);
  file.CreateFile();
  int32_t written = 0;
  try {
    std::string out;
    out.reserve(ExportFlushSize);
    const auto append = [&](std::string_view piece) {
      if (out.size() + piece.size() > ExportFlushSize) {
        file.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
        out.clear();
      }
      out += piece;
    };
    const auto endOf = [&](size_t i) {
      return i + 1 == positions.size() ? std::string_view("\r\n") : std::string_view(&options.Delimiter, 1);
    };
    if (options.Headers) {
      for (size_t i = 0; i < positions.size(); ++i) {
        append(FFieldDefs[size_t(positions[i] - 1)].Name);
        append(endOf(i));
      }
    }
    const int32_t total = GetRecordCount();
    const int32_t step = ProgressStep();
    int32_t lastReported = 0;
    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> work;
    std::string piece;
    SetToBegin();
    // Bounded by the physical record count, so that a damaged index cannot make it loop.
    for (int32_t steps = 0; steps <= GetPhysicalRecordCount() && GetNextRecord(record) == 0; ++steps) {
      for (size_t i = 0; i < positions.size(); ++i) {
        const TFieldDesc& field = FFieldDefs[size_t(positions[i] - 1)];
        piece.clear();
        if (record[field.RecordOffset] != 0 && field.FieldType != ftBlob) {
          work.assign(std::max<size_t>({size_t(MaxValueBufferSize) + 1, field.PhysicalSize, 256}), 0);
          std::memcpy(work.data(), record.data() + field.RecordOffset + 1, field.PhysicalSize);
          bool converted = true;
          if (field.FieldType == ftString) {
            const char* text = reinterpret_cast<const char*>(work.data());
            AppendQuoted(piece, std::string_view(text, strnlen(text, field.PhysicalSize)));
          } else {
            if (IsDateTimeType(field.FieldType)) {
              converted = DateTimeValueToText(work, field.FieldType, options.DateFormat, options.TimeFormat);
            } else if (field.FieldType == ftFloat || field.FieldType == ftBcd) {
              converted = NumberValueToText(work, field.FieldType, options.DecimalSeparator);
            } else {
              converted =
                  ConvertFieldValue(work, {field.FieldType, int32_t(field.PhysicalSize), field.Decimals},
                                    {ftString, MaxValueBufferSize, 0});
            }
            const char* text = reinterpret_cast<const char*>(work.data());
            piece.assign(text, strnlen(text, std::min<size_t>(work.size(), MaxValueBufferSize)));
          }
          if (!converted) raise("Error exporting data value", field.Name);
        }
        append(piece);
        append(endOf(i));
      }
      ++written;
      if (total > 0) {
        const int32_t percent = int32_t(std::min<int64_t>(100, int64_t(written) * 100 / total));
        if (percent >= lastReported + step) {
          DoProgress(percent);
          lastReported = percent;
        }
      }
    }
    if (!out.empty())
      file.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    if (lastReported != 100) DoProgress(100);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  return written;
}

}  // namespace deziva
