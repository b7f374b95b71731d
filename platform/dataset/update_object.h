#pragma once
// TDataSetUpdateObject: an object that applies the changes of one dataset's records on its behalf
// (for a resolving provider that posts cached updates through statements of its own). The
// framework keeps the link only: the dataset the object serves. The dataset's setter keeps both
// sides in step; either side's destruction drops the link (free notification).
//
// TUpdateKind and TUpdateAction are what an update asks for and what its handler answers;
// EUpdateError is the failure of one update as a provider reports it.
//
// Not thread-safe.

#include <exception>
#include <string>

#include "platform/dataset/component.h"
#include "platform/dataset/db_error.h"

namespace tvds {

class TDataSet;

enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, int errorCode, int previousError)
      : EDatabaseError(message), FErrorCode(errorCode), FPreviousError(previousError) {}
  // The failure's own code (0 when it has none) and that of the update error before it.
  int ErrorCode() const { return FErrorCode; }
  int PreviousError() const { return FPreviousError; }

 private:
  int FErrorCode;
  int FPreviousError;
};

// The update error for a failure: its message, code 0, and the previous error's code (0 without
// one). A dataset whose errors carry codes gives its own.
EUpdateError GetUpdateException(const std::exception& error, const EUpdateError* previous);

class TDataSetUpdateObject : public TComponent {
 public:
  explicit TDataSetUpdateObject(TComponent* owner = nullptr) : TComponent(owner) {}

  TDataSet* DataSet() const { return FDataSet; }
  // Only this side of the link; a dataset's setter calls it.
  void SetDataSet(TDataSet* dataSet);
  // Applies the change of the dataset's current record.
  virtual void Apply(TUpdateKind kind) = 0;

  std::string ClassName() const override { return "TDataSetUpdateObject"; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSet* FDataSet = nullptr;
  // The same object as a component, taken while it is whole: the notice of its removal comes
  // when only its component part is left.
  TComponent* FDataSetComponent = nullptr;
};

}  // namespace tvds
