// `orvctl history [--since T] [--until T] [--csv | --json] [FILE]`: streams
// a QueryParam.log (GBK) and prints one row per poll line in UTF-8. Lines
// that are not poll lines are counted on stderr and never stop the run.
#include "client/orvctl/History.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/HistoryWriter.h"
#include "client/core/ParamHistory.h"
#include "platform/ModulePath.h"

using namespace orv::client;

namespace {

const char kHistoryUsage[] =
    "usage: orvctl history [--since T] [--until T] [--csv | --json] [FILE]\n"
    "\n"
    "Prints one row per poll line of a parameter log (QueryParam.log): the time, the readings as\n"
    "numbers (an unknown one as - , empty in CSV, null in JSON), mains/door/damper as 1/0 and the\n"
    "alarm text in UTF-8. T is \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\"; both ends are inclusive at\n"
    "their precision (--until 2026-03-31 takes the whole day). FILE \"-\" reads standard input;\n"
    "without FILE, data/log/QueryParam.log of the Service in orvctl's own folder.\n"
    "Lines that are not poll lines are counted on stderr; they do not stop the run.\n";

int HistoryUsageError(const std::string& text)
{
    std::fprintf(stderr, "orvctl history: %s\n(see orvctl history --help)\n", text.c_str());
    return 2;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int RunHistoryCommand(int argc, char** argv)
{
    HistoryRange range;
    HistoryFormat format = HistoryFormat::Text;
    bool formatGiven = false;
    std::string file;
    bool fileGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHistoryUsage, stdout);
            return 0;
        }
        if (arg == "--since" || arg == "--until") {
            if (i + 1 >= argc || !IsHistoryBound(argv[i + 1]))
                return HistoryUsageError(arg + " needs \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\"");
            (arg == "--since" ? range.strSince : range.strUntil) = argv[++i];
        } else if (arg == "--csv" || arg == "--json") {
            if (formatGiven)
                return HistoryUsageError("--csv and --json exclude each other");
            formatGiven = true;
            format = arg == "--csv" ? HistoryFormat::Csv : HistoryFormat::Json;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return HistoryUsageError("unknown option " + arg);
        } else if (fileGiven) {
            return HistoryUsageError("unexpected argument " + arg);
        } else {
            file = arg;
            fileGiven = true;
        }
    }

    if (!fileGiven) {
        // The log of the Service installed beside this orvctl.
        const std::string folder = platform::GetModuleFolder();
        if (!IsRegularFile(folder + "/Service"))
            return HistoryUsageError("no FILE given and no Service in " + folder);
        file = folder + "/data/log/QueryParam.log";
    }
    int fd = 0;
    if (file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "orvctl history: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
    }

    CHistoryWriter writer(STDOUT_FILENO, format);
    CParamHistoryReader reader;
    bool written = writer.Begin();
    bool read = written && reader.Read(fd, range, [&](const orv::QueryParamRow& row) { return writer.Row(row); });
    const int readErrno = errno;
    written = written && writer.End();
    if (fd != 0)
        ::close(fd);

    const HistoryCounts& counts = reader.Counts();
    if (counts.nUnreadable > 0)
        std::fprintf(stderr, "orvctl history: %llu of %llu lines are not poll lines (first: line %llu)\n",
                     static_cast<unsigned long long>(counts.nUnreadable),
                     static_cast<unsigned long long>(counts.nLines),
                     static_cast<unsigned long long>(counts.nFirstUnreadable));
    if (!written) {
        std::fprintf(stderr, "orvctl history: cannot write the rows\n");
        return 1;
    }
    if (!read) {
        std::fprintf(stderr, "orvctl history: cannot read %s: %s\n", file.c_str(), std::strerror(readErrno));
        return 1;
    }
    return 0;
}
