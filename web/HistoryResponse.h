#pragma once
// GET /api/history: the rows of `orvctl history --json` from a room's
// QueryParam.log, written to an anonymous memory file that the server sends.
#include <string>

#include "web/HttpServer.h"

namespace orv::web {

// since and until as orvctl takes them ("YYYY-MM-DD" or "YYYY-MM-DD HH:MM", or empty).
HttpResponse HistoryResponse(const std::string& paramLog, const std::string& since, const std::string& until);

} // namespace orv::web
