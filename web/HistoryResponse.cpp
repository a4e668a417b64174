/*
 * Checks the time bounds, then copies the matching rows of a parameter record as JSON into a
 * memory file, whose descriptor becomes the response.
 */
#include "web/HistoryResponse.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "client/core/HistoryWriter.h"
#include "client/core/ParamHistory.h"

namespace orv::web {

HttpResponse HistoryResponse(const std::string& paramLog, const std::string& since, const std::string& until)
{
    if ((!since.empty() && !client::IsHistoryBound(since)) || (!until.empty() && !client::IsHistoryBound(until)))
        return ErrorResponse(400, "since and until take \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\"");
    if (paramLog.empty())
        return ErrorResponse(404, "this room's parameter record is not on this PC");
    const int in = ::open(paramLog.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return ErrorResponse(404, "the parameter record cannot be read");
    // All rows are written before a status is chosen, so a failure halfway becomes a 500 and not a
    // cut-off 200.
    const int out = ::memfd_create("orvweb-history", MFD_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return ErrorResponse(500, "no memory for the rows");
    }
    client::HistoryRange range;
    range.strSince = since;
    range.strUntil = until;
    client::CHistoryWriter writer(out, client::HistoryFormat::Json);
    client::CParamHistoryReader reader;
    bool ok = writer.Begin();
    ok = ok && reader.Read(in, range, [&](const QueryParamRow& row) { return writer.Row(row); });
    // End stands on the left so that it runs even when Begin or Read has failed.
    ok = writer.End() && ok;
    ::close(in);
    if (!ok) {
        ::close(out);
        return ErrorResponse(500, "the parameter record could not be read to its end");
    }
    HttpResponse r;
    // From here the response owns the descriptor, so no close follows.
    r.file = ResponseFile(out);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

} // namespace orv::web
