/*
 * Delegates creating and extending the log to Dos, keeping no state here.
 */
#include "session/activity_log.h"

namespace kelvor {

void CreateActivityLog(Dos& dos) {
  dos.CreateTextFile(kActivityLogName);
}

void AppendLogLine(Dos& dos, std::string_view text) {
  dos.AppendTextLine(kActivityLogName, text);
}

}  // namespace kelvor
