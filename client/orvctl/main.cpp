// orvctl: the operator's requests from a shell. Settings come from
// conf/config.ini beside the program; the texts on the terminal are UTF-8.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/ClientConfig.h"
#include "client/core/OperatorClient.h"
#include "client/core/Readings.h"
#include "client/core/ReadingsJson.h"
#include "client/orvctl/History.h"
#include "common/log/Log.h"
#include "platform/CodePage.h"

using namespace orv::client;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Longest password line read; the rest of a longer line is dropped, and the
// check of six digits refuses it.
constexpr size_t kMaxLine = 64;

const char kUsage[] =
    "usage: orvctl [options] COMMAND [command options]\n"
    "\n"
    "commands:\n"
    "  test                                connection test against the server\n"
    "  login                               log in; remembers the user number in conf/config.ini\n"
    "  query [--periodic] [--json]         read the controller's values\n"
    "  set --temp T --humidity H --tel N   room set temperature (10..30), humidity limit (30..75),\n"
    "                                      alarm telephone (4..13 digits) of the user\n"
    "  passwd [--target N]                 change a password (others' only as user 0)\n"
    "  adduser --target N --tel T          add user N (1..9) with an 11-digit telephone (user 0 only)\n"
    "  deluser --target N                  delete user N (1..9) (user 0 only)\n"
    "  settel --target N --tel T           change user N's (0..9) telephone, 11 digits (user 0 only)\n"
    "  history [--since T] [--until T] [--csv | --json] [FILE]\n"
    "                                      the parameter log as rows (no server needed;\n"
    "                                      see orvctl history --help)\n"
    "\n"
    "options:\n"
    "  --server HOST:PORT   server address instead of [serverparam] of conf/config.ini\n"
    "  --user N             acting user (0..9) instead of [loginuser] usernumber\n"
    "  --password-stdin     read passwords from standard input, one line each: the password,\n"
    "                       then for passwd and adduser the confirmation; when only one line\n"
    "                       comes, it serves as both. Without it, orvctl prompts on the\n"
    "                       terminal without echo. Passwords are never taken from the command line.\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 success, 1 request failed or refused (text on stderr), 2 usage error.\n";

struct Args {
    std::string command;
    std::string server;
    int user = -1;
    int target = -1;
    bool passwordStdin = false;
    bool periodic = false;
    bool json = false;
    bool help = false;
    bool haveTemp = false, haveHumidity = false, haveTel = false;
    std::string temp, humidity, tel;
};

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "orvctl: %s\n(see orvctl --help)\n", text.c_str());
    return kExitUsage;
}

bool ParseUserNumber(const std::string& text, int* out)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        return false;
    *out = text[0] - '0';
    return true;
}

bool ParseServer(const std::string& text, std::string* host, int* port)
{
    size_t colon = text.rfind(':');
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

// Returns an error text, or empty when the arguments are sound.
std::string ParseArgs(int argc, char** argv, Args* a)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
            return "passwords are not taken from the command line; use --password-stdin or the prompt";
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (a->command.empty()) {
            a->command = arg;
        } else {
            return "unexpected argument " + arg;
        }
    }
    if (a->help)
        return std::string();
    static const char* const kCommands[] = {"test", "login", "query", "set", "passwd", "adduser", "deluser", "settel"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || a->command == c;
    if (a->command.empty())
        return "no command given";
    if (!known)
        return "unknown command " + a->command;

    // Options that belong to other commands are refused rather than ignored.
    const std::string& c = a->command;
    if ((a->periodic || a->json) && c != "query")
        return "--periodic and --json belong to query";
    if ((a->haveTemp || a->haveHumidity) && c != "set")
        return "--temp and --humidity belong to set";
    if (a->haveTel && c != "set" && c != "adduser" && c != "settel")
        return "--tel belongs to set, adduser and settel";
    if (a->target >= 0 && c != "passwd" && c != "adduser" && c != "deluser" && c != "settel")
        return "--target belongs to passwd, adduser, deluser and settel";
    if ((c == "adduser" || c == "deluser" || c == "settel") && a->target < 0)
        return c + " needs --target N";
    if ((c == "adduser" || c == "deluser") && a->target == 0)
        return "user 0 can be neither added nor deleted (--target 1..9)";
    if ((c == "adduser" || c == "settel") && !a->haveTel)
        return c + " needs --tel";
    return std::string();
}

// One line of at most kMaxLine characters, without its line end. False at
// end of input before any character.
bool ReadLine(FILE* in, std::string* line)
{
    line->clear();
    int ch;
    bool any = false;
    while ((ch = std::fgetc(in)) != EOF) {
        any = true;
        if (ch == '\n')
            break;
        if (line->size() < kMaxLine)
            line->push_back(static_cast<char>(ch));
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return any;
}

bool PromptNoEcho(const char* prompt, std::string* out)
{
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* tty = ::fdopen(fd, "r+");
    if (!tty) {
        ::close(fd);
        return false;
    }
    termios old {};
    bool restore = ::tcgetattr(fd, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, tty);
    std::fflush(tty);
    bool ok = ReadLine(tty, out);
    if (restore)
        ::tcsetattr(fd, TCSAFLUSH, &old);
    std::fputs("\n", tty);
    std::fclose(tty);
    return ok;
}

// The password and, when wanted, its confirmation.
bool ReadPasswords(const Args& a, bool withConfirm, std::string* password, std::string* confirm)
{
    if (a.passwordStdin) {
        if (!ReadLine(stdin, password))
            return false;
        if (withConfirm && !ReadLine(stdin, confirm))
            *confirm = *password;
        return true;
    }
    if (!PromptNoEcho("Password: ", password))
        return false;
    if (withConfirm && !PromptNoEcho("Confirm password: ", confirm))
        return false;
    return true;
}

void PrintReadings(const std::vector<Reading>& readings, bool json)
{
    if (!json) {
        for (const Reading& r : readings)
            std::printf("%s%s%s\n", r.szLabel, r.strValue.c_str(), r.bNumeric ? r.szUnit : "");
        return;
    }
    std::printf("{\"readings\":%s}\n", ReadingsJsonArray(readings).c_str());
}

// Shows a request's outcome: its text on stdout after a success, on stderr
// after a failure.
int Report(const RequestResult& r, const char* successFallback = nullptr)
{
    std::string text = r.TextUtf8();
    if (r.bOk) {
        if (text.empty() && successFallback)
            text = successFallback;
        if (!text.empty())
            std::printf("%s\n", text.c_str());
        return kExitOk;
    }
    std::fprintf(stderr, "%s\n", text.empty() ? "orvctl: request failed" : text.c_str());
    return kExitFailed;
}

int Refuse(const char* text)
{
    std::fprintf(stderr, "orvctl: %s\n", text);
    return kExitFailed;
}

int RunCommand(const Args& a, const ClientConfig& cfg, const std::string& host, int port, int user)
{
    COperatorClient client(host, port, cfg.byPasswordMask);
    const std::string& c = a.command;

    if (c == "test")
        return Report(ConnectTest(host, port));

    if (c == "query") {
        CReadingBoard board;
        RequestResult r = client.QueryParam(user, a.periodic, &board);
        if (!r.bOk)
            return Report(r);
        PrintReadings(board.Readings(), a.json);
        return kExitOk;
    }

    if (c == "set")
        return Report(client.UpdateParam(user, a.temp, a.humidity, a.tel));

    if (c == "login") {
        std::string password, unused;
        if (!ReadPasswords(a, false, &password, &unused))
            return Refuse("no password read (use --password-stdin without a terminal)");
        RequestResult r = client.Login(user, password);
        if (r.bOk && !SaveUserNumber(cfg.strPath, user))
            std::fprintf(stderr, "orvctl: could not write usernumber to %s\n", cfg.strPath.c_str());
        const std::string done = "logged in as user " + std::to_string(user);
        return Report(r, done.c_str());
    }

    if (c == "passwd") {
        int target = a.target >= 0 ? a.target : user;
        // A non-administrator changes only their own password.
        if (user != 0 && target != user)
            return Refuse("only user 0 may change another user's password");
        std::string password, confirm;
        if (!ReadPasswords(a, true, &password, &confirm))
            return Refuse("no password read (use --password-stdin without a terminal)");
        return Report(client.UpdatePassword(user, target, password, confirm), "密码已经修改成功!");
    }

    // User management is the administrator's.
    if (user != 0)
        return Refuse("only user 0 may manage users");
    if (c == "adduser") {
        std::string password, confirm;
        if (!ReadPasswords(a, true, &password, &confirm))
            return Refuse("no password read (use --password-stdin without a terminal)");
        return Report(client.AddUser(a.target, password, confirm, a.tel));
    }
    if (c == "deluser")
        return Report(client.DelUser(a.target));
    return Report(client.ModifyUserTel(a.target, a.tel));
}

} // namespace

int main(int argc, char** argv)
{
    // history reads a file and needs neither server settings nor a log of its own.
    if (argc >= 2 && std::strcmp(argv[1], "history") == 0)
        return RunHistoryCommand(argc - 2, argv + 2);
    Args a;
    std::string err = ParseArgs(argc, argv, &a);
    if (a.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!err.empty())
        return UsageError(err);

    ClientConfig cfg = LoadClientConfig();
    std::string host = cfg.strServerIp;
    int port = cfg.nServerPort;
    if (!a.server.empty() && !ParseServer(a.server, &host, &port))
        return UsageError("--server needs HOST:PORT with a port 1..65535");
    const int user = a.user >= 0 ? a.user : cfg.nUserNumber;

    orv::Log().SetLogName("orvctl");
    orv::Log().SetLogLevel(orv::LOG_DEBUG);
    ORV_LOG_STR(orv::LOG_DEBUG, "Server ip:" + host + " , port:" + std::to_string(port));

    int rc = RunCommand(a, cfg, host, port, user);
    orv::Log().StopLog();
    return rc;
}
