// TChangeNotices: reports now or at the end of the outermost batch.

#include "data/change_notices.h"

#include <exception>

#include "data/trace_log.h"

namespace tvdata {

void TChangeNotices::Wrote(std::initializer_list<std::string> tables) {
  Wrote(TTables(tables));
}

void TChangeNotices::Wrote(const TTables& tables) {
  if (tables.empty()) return;
  if (FDepth > 0) {
    FPending.insert(tables.begin(), tables.end());
    return;
  }
  Deliver(tables);
}

void TChangeNotices::Wrote(std::initializer_list<std::string> tables, const void* shownBy) {
  if (tables.size() == 0) return;
  FShown.insert(shownBy);
  Wrote(TTables(tables));
}

void TChangeNotices::Wrote(std::initializer_list<std::string> tables, const void* shownBy,
                           const std::vector<const void*>& readAgain) {
  if (tables.size() == 0) return;
  if (FDepth == 0) FReadAgain.insert(readAgain.begin(), readAgain.end());
  if (!shownBy) {
    Wrote(TTables(tables));
    return;
  }
  Wrote(tables, shownBy);
}

void TChangeNotices::Deliver(const TTables& tables) {
  // The datasets that show their own writes or were read again are named for this delivery only.
  struct TClearShown {
    std::set<const void*>& Shown;
    std::set<const void*>& ReadAgain;
    ~TClearShown() {
      Shown.clear();
      ReadAgain.clear();
    }
  } clear{FShown, FReadAgain};
  if (FSink) FSink(tables);
}

TNoticeBatch::TNoticeBatch(TChangeNotices& notices)
    : FNotices(notices), FExceptions(std::uncaught_exceptions()) {
  ++FNotices.FDepth;
}

TNoticeBatch::~TNoticeBatch() {
  if (--FNotices.FDepth > 0) return;
  TChangeNotices::TTables pending;
  pending.swap(FNotices.FPending);
  // Left by an exception: the work rolled back and changed nothing to show.
  if (std::uncaught_exceptions() > FExceptions || pending.empty()) {
    FNotices.FShown.clear();
    return;
  }
  try {
    FNotices.Deliver(pending);
  } catch (const std::exception& error) {
    // A refresh that fails must not escape a destructor; the next refresh shows the rows.
    LogFmt("Error \"%s\" refreshing after a change.", error.what());
  }
}

}  // namespace tvdata
