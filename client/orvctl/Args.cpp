// orvctl's option parser.
#include "client/orvctl/Args.h"

#include "client/orvctl/Commands.h"

namespace orvctl {

namespace {

// Takes exactly one digit, so "10", "-1" and an empty text are refused. On failure *out keeps its
// value.
bool ParseUserNumber(const std::string& text, int* out)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        return false;
    *out = text[0] - '0';
    return true;
}

} // namespace

bool ParseServer(const std::string& text, std::string* host, int* port)
{
    // The last colon separates the port, so a host that contains colons itself stays whole:
    // "::1:9090" gives host "::1" and port 9090.
    size_t colon = text.rfind(':');
    // Host and port must both be non-empty. The last test allows the colon and five digits at
    // most, which keeps p at 99999 or below, so the sum cannot overflow before its range is
    // checked.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon > 6)
        return false;
    int p = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        p = p * 10 + (text[i] - '0');
    }
    if (p < 1 || p > 65535)
        return false;
    *host = text.substr(0, colon);
    *port = p;
    return true;
}

// Walks the arguments once and stops at the first error. Options may stand before or after the
// command, because they are matched against it only at the end, by CheckOptions.
std::string ParseArgs(int argc, char** argv, Args* a)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the value, whatever it looks like, and moves i past it:
        // "--temp -5" stores "-5" instead of reporting an unknown option.
        auto value = [&](std::string* out) -> bool {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            a->help = true;
        } else if (arg == "--server") {
            if (!value(&a->server))
                return "--server needs HOST:PORT";
        } else if (arg == "--user") {
            if (!value(&v) || !ParseUserNumber(v, &a->user))
                return "--user needs a user number 0..9";
        } else if (arg == "--target") {
            if (!value(&v) || !ParseUserNumber(v, &a->target))
                return "--target needs a user number 0..9";
        } else if (arg == "--password-stdin") {
            a->passwordStdin = true;
        } else if (arg == "--periodic") {
            a->periodic = true;
        } else if (arg == "--json") {
            a->json = true;
        } else if (arg == "--temp") {
            if (!value(&a->temp))
                return "--temp needs a value";
            // The flag tells an option given with an empty value from one not given at all;
            // CheckOptions relies on it.
            a->haveTemp = true;
        } else if (arg == "--humidity") {
            if (!value(&a->humidity))
                return "--humidity needs a value";
            a->haveHumidity = true;
        } else if (arg == "--tel") {
            if (!value(&a->tel))
                return "--tel needs a value";
            a->haveTel = true;
        } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            // Caught ahead of the general "-" case to explain the refusal. The second test matches
            // the "--password=..." form by its prefix alone, so the password is not echoed in the
            // error text.
            return "passwords are not taken from the command line; use --password-stdin or the prompt";
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (a->command.empty()) {
            a->command = arg;
        } else {
            return "unexpected argument " + arg;
        }
    }
    // Help needs no command, but an error found during the walk has already been returned.
    if (a->help)
        return std::string();
    if (a->command.empty())
        return "no command given";
    const Command* command = FindCommand(a->command);
    // A command with words of its own is taken only as the first word (main runs it).
    if (!command || !command->run)
        return "unknown command " + a->command;
    return CheckOptions(*command, *a);
}

} // namespace orvctl
