#pragma once
// The reports a server sends while it runs a long operation for a cursor or a statement.

#include <cstdint>
#include <functional>

#include "engine/cursor/cursor.h"
#include "engine/storage/remote_frame.h"
#include "engine/storage/remote_session.h"

namespace deziva {

// The handlers the reports of a server's long operation reach: progress, stepped progress, log
// lines and data lost.
struct TRemoteReportHandlers {
  const TProgressCallback& Progress;
  const TStepProgressCallback& SteppedProgress;
  const TLogCallback& Log;
  const TDataLostCallback& DataLost;
};

// Calls a handler of a server's call-back. A handler that raises closes the connection, since the
// server would wait for its answer, and the error goes on to the caller.
void CallRemoteHandler(TRemoteSession& remote, const std::function<void()>& call);

// Answers a report call-back of a server (kinds 2, 4, 5 and 6) through the handlers that are set;
// false for any other kind. A handler that raises closes the connection, since the server would
// wait for its answer, and the error goes on to the caller.
bool AnswerRemoteReport(uint16_t kind, TFrameReader& response, TRemoteSession& remote,
                        const TRemoteReportHandlers& handlers);

}  // namespace deziva
