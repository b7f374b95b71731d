// Delimited text import and export, and table streams, through a dataset's cursor.
#include <algorithm>

#include "dbaccess/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_import_export.h"
#include "platform/dataset/db_error.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/text.h"

namespace dezivadb {

namespace {

// Both limits are inclusive: 1024 names or 255 bytes still pass, and one more raises.
constexpr size_t MaxTransferFields = 1024;
constexpr size_t MaxFileNameLength = 255;

// Callers run this before WithTransferCursor, so an overlong name or list fails before the cursor
// is touched. Fields stays empty here because resolving the names needs the open cursor.
deziva::TDelimitedTextOptions EngineOptions(const std::string& fileName,
                                            const TTextTransferOptions& options) {
  if (fileName.size() > MaxFileNameLength) tvds::DatabaseError("File name too long");
  if (options.Fields.size() > MaxTransferFields) tvds::DatabaseError("Too many fields for import or export");
  deziva::TDelimitedTextOptions engine;
  engine.FileName = fileName;
  engine.Delimiter = options.Delimiter;
  engine.Headers = options.FieldNamesFirst;
  engine.DateFormat = options.DateFormat;
  engine.TimeFormat = options.TimeFormat;
  engine.DecimalSeparator = options.DecimalSeparator;
  return engine;
}

// Attaches the handler for the length of work and detaches it on success and on an exception
// alike, so the cursor keeps no handler past the call. An empty progress installs nullptr.
void WithProgress(deziva::TDataCursor& cursor, const std::function<void(int32_t)>& progress,
                  const std::function<void()>& work) {
  cursor.SetProgressCallback(progress ? deziva::TProgressCallback(progress) : nullptr);
  try {
    work();
  } catch (...) {
    cursor.SetProgressCallback(nullptr);
    throw;
  }
  cursor.SetProgressCallback(nullptr);
}

}  // namespace

// Checks the dataset's state, runs work on the cursor, then brings the dataset back in line with
// wherever work left it. Callers pass resync as true when rows come in and false when they are
// only read.
void TDEZIVADataSet::WithTransferCursor(const std::function<void(deziva::TDataCursor&)>& work, bool resync) {
  CheckActive();
  CheckBrowseMode();
  const auto settle = [&] {
    CursorPosChanged();
    UpdateCursorPos();
    if (resync) Resync({});
  };
  try {
    work(Cursor());
  } catch (...) {
    // A failed transfer may already have moved the cursor or added rows, so the dataset is settled
    // before the error goes on to the caller.
    settle();
    throw;
  }
  settle();
}

int32_t TDEZIVADataSet::ImportTable(const std::string& fileName, const TTextTransferOptions& options) {
  deziva::TDelimitedTextOptions engine = EngineOptions(fileName, options);
  engine.ProgressWanted = bool(OnImportProgress);
  int32_t count = 0;
  WithTransferCursor(
      [&](deziva::TDataCursor& cursor) {
        // With names in the first line, engine.Fields stays empty and only Headers tells the
        // engine how to match columns; options.Fields is not consulted.
        if (!options.FieldNamesFirst) {
          // No list: every field; a listed name the table lacks skips its column.
          if (options.Fields.empty()) {
            for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
              engine.Fields.emplace_back(cursor.FieldDefByNumber(i));
          } else {
            // The list is positional, one entry per column. Name, Foo, City in a table without Foo
            // becomes Name, nullopt, City, so City still takes the third column.
            for (const std::string& name : options.Fields) {
              if (cursor.FieldExists(name))
                engine.Fields.emplace_back(cursor.FieldDefByName(name));
              else
                engine.Fields.emplace_back(std::nullopt);
            }
          }
        }
        WithProgress(cursor, OnImportProgress, [&] { count = cursor.ImportTable(engine); });
      },
      true);
  return count;
}

int32_t TDEZIVADataSet::ExportTable(const std::string& fileName, const TTextTransferOptions& options) {
  deziva::TDelimitedTextOptions engine = EngineOptions(fileName, options);
  engine.ProgressWanted = bool(OnExportProgress);
  int32_t count = 0;
  WithTransferCursor(
      [&](deziva::TDataCursor& cursor) {
        if (options.Fields.empty()) {
          for (int32_t i = 1; i <= cursor.FieldCount(); ++i)
            engine.Fields.emplace_back(cursor.FieldDefByNumber(i));
        } else {
          // No placeholder is made for a missing name here; each one goes straight to
          // FieldDefByName.
          for (const std::string& name : options.Fields)
            engine.Fields.emplace_back(cursor.FieldDefByName(name));
        }
        WithProgress(cursor, OnExportProgress, [&] { count = cursor.ExportTable(engine); });
      },
      false);
  return count;
}

void TDEZIVADataSet::LoadFromStream(tvds::TStream& stream) {
  WithTransferCursor(
      [&](deziva::TDataCursor& cursor) {
        // A negative Size() is raised to 0, because cast to size_t it would ask for a huge block.
        std::vector<uint8_t> block(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)));
        stream.SetPosition(0);
        if (!block.empty()) stream.ReadBuffer(block.data(), static_cast<int64_t>(block.size()));
        WithProgress(cursor, OnLoadFromStreamProgress,
                     [&] { cursor.LoadFromStream(block, bool(OnLoadFromStreamProgress)); });
      },
      true);
}

void TDEZIVADataSet::SaveToStream(tvds::TStream& stream) {
  WithTransferCursor(
      [&](deziva::TDataCursor& cursor) {
        std::vector<uint8_t> block;
        WithProgress(cursor, OnSaveToStreamProgress,
                     [&] { block = cursor.SaveToStream(bool(OnSaveToStreamProgress)); });
        // The block is complete before the stream is cut to zero, so an error while the cursor
        // builds it leaves the old contents in place.
        stream.SetSize(0);
        stream.SetPosition(0);
        if (!block.empty()) stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
      },
      false);
}

}  // namespace dezivadb
