#pragma once
// TOperationGauge: whether a long operation of the data layer is in progress (a rent pass, the
// planner's generation, a password dialog), for its length. Timers that run inside such an
// operation's message loop (a dialog, the progress bar) wait while it lasts. Scopes nest.
// GUI thread only.

namespace tvdata {

class TOperationGauge {
 public:
  bool Running() const { return FDepth > 0; }

  class TScope {
   public:
    explicit TScope(TOperationGauge& gauge) : FGauge(gauge) { ++FGauge.FDepth; }
    ~TScope() { --FGauge.FDepth; }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TOperationGauge& FGauge;
  };

 private:
  int FDepth = 0;
};

}  // namespace tvdata
