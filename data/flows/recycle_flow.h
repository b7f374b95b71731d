#pragma once
// TRecycleFlow: the questions before a soft delete and before the recycle bin's permanent delete,
// and the bin's actions (restore, delete, select all or none) with their enabling: the work itself
// is the recycle bin's (data/services/recycle_bin.h). GUI thread only; the shell, the catalogue and
// the bin outlive it; not copyable.

#include "data/shared_types.h"

namespace tvds {
class TDataSet;
}  // namespace tvds

namespace tvdata {

class TDataCatalogue;
class TRecycleBin;
class TShellServices;

class TRecycleFlow {
 public:
  TRecycleFlow(TShellServices& shell, TDataCatalogue& catalogue, TRecycleBin& bin);
  TRecycleFlow(const TRecycleFlow&) = delete;
  TRecycleFlow& operator=(const TRecycleFlow&) = delete;

  // The bin's actions on the catalogue.
  void WireActions();
  // Asks first with confirm; false when declined, else the bin's answer.
  bool SendToRecycleBin(tvds::TDataSet& dataSet, bool confirm, TRecycleCascade cascade);
  // "Do you want to permanently delete the item(s).", then the tagged rows leave the database.
  void DeleteTagged();
  // Restore and delete are offered while the bin shows a row.
  void UpdateActions();

 private:
  TShellServices& FShell;
  TDataCatalogue& FCatalogue;
  TRecycleBin& FBin;
};

}  // namespace tvdata
