#pragma once
// TChangeNotices: what the data layer's writes changed, told to whoever shows it.
//
// A service reports the tables a unit of work wrote (Wrote) once that work is stored. Outside a
// batch the report goes to the sink at once; inside one (TNoticeBatch, nested batches join the
// outermost) the tables gather and go together when the outermost batch ends normally. A batch
// left by an exception reports nothing: its transaction rolled back. The sink (the data module)
// refreshes the open datasets that read those tables and tells the screens.
//
// GUI thread only; not copyable.

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace tvdata {

class TChangeNotices {
 public:
  // Table names as the statements write them; the sink compares them without regard to case.
  using TTables = std::set<std::string>;
  using TSink = std::function<void(const TTables& tables)>;

  TChangeNotices() = default;
  TChangeNotices(const TChangeNotices&) = delete;
  TChangeNotices& operator=(const TChangeNotices&) = delete;

  void SetSink(TSink sink) { FSink = std::move(sink); }
  void Wrote(std::initializer_list<std::string> tables);
  void Wrote(const TTables& tables);
  // The same, told by the dataset that wrote the rows and shows them already: while the sink
  // runs, ShowsChanges answers true for it, so that it is not read again.
  void Wrote(std::initializer_list<std::string> tables, const void* shownBy);
  bool ShowsChanges(const void* dataSet) const { return FShown.contains(dataSet); }
  // The same, told once the writer has read again the datasets of readAgain after its writes (the
  // views it re-read, the lists whose calculated fields it computed again): while the sink runs,
  // ReadAgain answers true for them, so that it leaves them as they are and takes them as read
  // again for the lists that look up into them. Inside a batch, whose later writes may change
  // their rows again, they count as any other dataset. shownBy may be null: no dataset shows them.
  void Wrote(std::initializer_list<std::string> tables, const void* shownBy,
             const std::vector<const void*>& readAgain);
  bool ReadAgain(const void* dataSet) const { return FReadAgain.contains(dataSet); }
  bool InBatch() const { return FDepth > 0; }

 private:
  friend class TNoticeBatch;
  void Deliver(const TTables& tables);
  TSink FSink;
  int FDepth = 0;
  TTables FPending;
  std::set<const void*> FShown;
  std::set<const void*> FReadAgain;
};

// Gathers the notices of its scope; see TChangeNotices.
class TNoticeBatch {
 public:
  explicit TNoticeBatch(TChangeNotices& notices);
  ~TNoticeBatch();
  TNoticeBatch(const TNoticeBatch&) = delete;
  TNoticeBatch& operator=(const TNoticeBatch&) = delete;

 private:
  TChangeNotices& FNotices;
  int FExceptions;
};

}  // namespace tvdata
