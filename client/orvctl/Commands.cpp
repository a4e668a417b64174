// orvctl's command table and what each command runs.
#include "client/orvctl/Commands.h"

#include <cstdio>
#include <vector>

#include "client/core/OperatorClient.h"
#include "client/orvctl/History.h"
#include "client/orvctl/Output.h"
#include "client/orvctl/Passwords.h"

using namespace orv::client;

namespace orvctl {

namespace {

const char kNoPassword[] = "no password read (use --password-stdin without a terminal)";

// A new client for each command, with the mask from the configuration.
COperatorClient ClientFor(const RunContext& c)
{
    return COperatorClient(c.host, c.port, c.config.byPasswordMask);
}

// Needs neither a user number nor a password, just the address.
int RunTest(const RunContext& c)
{
    return Report(ConnectTest(c.host, c.port));
}

int RunLogin(const RunContext& c)
{
    std::string password, unused;
    // False because a login has no confirmation; the second string only fills the parameter.
    if (!ReadPasswords(c.args, false, &password, &unused))
        return Refuse(kNoPassword);
    RequestResult r = ClientFor(c).Login(c.user, password);
    // The user number is remembered only after a successful login. Failing to write it prints a
    // warning but leaves the login's own result to decide what is reported.
    if (r.bOk) {
        const SaveResult saved = SaveUserNumber(std::string(), c.user);
        if (!saved.bOk)
            std::fprintf(stderr, "orvctl: could not write usernumber to %s\n", saved.strPath.c_str());
    }
    const std::string done = "logged in as user " + std::to_string(c.user);
    return Report(r, done.c_str());
}

int RunQuery(const RunContext& c)
{
    CReadingBoard board;
    RequestResult r = ClientFor(c).QueryParam(c.user, c.args.periodic, &board);
    // Returns before printing, so a failed query never shows the board's readings.
    if (!r.bOk)
        return Report(r);
    PrintReadings(board.Readings(), c.args.json);
    return kExitOk;
}

int RunSet(const RunContext& c)
{
    // The table does not require these three options for set, so an omitted one arrives here as an
    // empty string.
    return Report(ClientFor(c).UpdateParam(c.user, c.args.temp, c.args.humidity, c.args.tel));
}

int RunPasswd(const RunContext& c)
{
    // -1 means that --target was not given, and the acting user is then the target. User 3 without
    // it changes password 3; user 3 with --target 5 is refused below; user 0 with --target 5 goes
    // on.
    const int target = c.args.target >= 0 ? c.args.target : c.user;
    // A non-administrator changes only their own password.
    if (c.user != 0 && target != c.user)
        return Refuse("only user 0 may change another user's password");
    // Read after the permission check, so a refused change never asks for a password.
    std::string password, confirm;
    if (!ReadPasswords(c.args, true, &password, &confirm))
        return Refuse(kNoPassword);
    return Report(ClientFor(c).UpdatePassword(c.user, target, password, confirm), "密码已经修改成功!");
}

int RunAddUser(const RunContext& c)
{
    std::string password, confirm;
    if (!ReadPasswords(c.args, true, &password, &confirm))
        return Refuse(kNoPassword);
    // The target is set by now: CheckOptions has refused a missing one and user 0, and RunCommand
    // lets only user 0 get here.
    return Report(ClientFor(c).AddUser(c.args.target, password, confirm, c.args.tel));
}

int RunDelUser(const RunContext& c)
{
    return Report(ClientFor(c).DelUser(c.args.target));
}

int RunSetTel(const RunContext& c)
{
    // Unlike adduser and deluser, this accepts target 0, so user 0's own telephone can be changed
    // too.
    return Report(ClientFor(c).ModifyUserTel(c.args.target, c.args.tel));
}

// Each row holds the name, the usage text, the option flags and two functions, of which exactly
// one is set: run for commands that go through ParseArgs, the last for a command that parses its
// own words. The flags drive CheckOptions and RunCommand, so a new command states its rules here.
// passwd has no kAdminOnly because users may change their own password; RunPasswd checks the rest.
constexpr Command kCommands[] = {
    {"test", "  test                                connection test against the server\n", 0, RunTest, nullptr},
    {"login", "  login                               log in; remembers the user number in conf/config.ini\n", 0,
     RunLogin, nullptr},
    {"query", "  query [--periodic] [--json]         read the controller's values\n", kTakesQueryFlags, RunQuery,
     nullptr},
    {"set",
     "  set --temp T --humidity H --tel N   room set temperature (10..30), humidity limit (30..75),\n"
     "                                      alarm telephone (4..13 digits) of the user\n",
     kTakesSetPoints | kTakesTel, RunSet, nullptr},
    {"passwd", "  passwd [--target N]                 change a password (others' only as user 0)\n", kTakesTarget,
     RunPasswd, nullptr},
    {"adduser", "  adduser --target N --tel T          add user N (1..9) with an 11-digit telephone (user 0 only)\n",
     kTakesTarget | kNeedsTarget | kNotUserZero | kTakesTel | kNeedsTel | kAdminOnly, RunAddUser, nullptr},
    {"deluser", "  deluser --target N                  delete user N (1..9) (user 0 only)\n",
     kTakesTarget | kNeedsTarget | kNotUserZero | kAdminOnly, RunDelUser, nullptr},
    {"settel", "  settel --target N --tel T           change user N's (0..9) telephone, 11 digits (user 0 only)\n",
     kTakesTarget | kNeedsTarget | kTakesTel | kNeedsTel | kAdminOnly, RunSetTel, nullptr},
    {"history",
     "  history [--since T] [--until T] [--csv | --json] [FILE]\n"
     "                                      the parameter log as rows (no server needed;\n"
     "                                      see orvctl history --help)\n",
     0, nullptr, RunHistoryCommand},
};

const char kUsageHead[] = "usage: orvctl [options] COMMAND [command options]\n"
                          "\n"
                          "commands:\n";

const char kUsageTail[] =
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

// "set, adduser and settel": the commands that take the option.
std::string CommandsTaking(unsigned option)
{
    // The names are collected first because the separator depends on how many there are.
    std::vector<std::string> names;
    for (const Command& c : kCommands)
        if (c.options & option)
            names.push_back(c.name);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with " and ", the earlier ones with commas. For kTakesTarget
        // this gives "passwd, adduser, deluser and settel"; a single name, as for kTakesSetPoints,
        // stands alone.
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

} // namespace

// Matches the whole name, case included. The pointer leads into the static table, so it stays
// valid and must not be freed. It can be a row whose run is null, so callers check that before
// RunCommand.
const Command* FindCommand(const std::string& name)
{
    for (const Command& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The commands appear in table order, each help text bringing its own line breaks.
std::string UsageText()
{
    std::string text = kUsageHead;
    for (const Command& c : kCommands)
        text += c.help;
    return text + kUsageTail;
}

// Compares the options given with the command's flags and returns the first mismatch as text, or
// an empty string. Options the command does not take are reported before those it lacks: "deluser
// --tel 5" without a target complains about --tel first.
std::string CheckOptions(const Command& command, const Args& a)
{
    const unsigned takes = command.options;
    const std::string name = command.name;
    if ((a.periodic || a.json) && !(takes & kTakesQueryFlags))
        return "--periodic and --json belong to " + CommandsTaking(kTakesQueryFlags);
    if ((a.haveTemp || a.haveHumidity) && !(takes & kTakesSetPoints))
        return "--temp and --humidity belong to " + CommandsTaking(kTakesSetPoints);
    if (a.haveTel && !(takes & kTakesTel))
        return "--tel belongs to " + CommandsTaking(kTakesTel);
    // Zero is a real user number, so a given target is recognised by being at least 0, not by
    // being non-zero.
    if (a.target >= 0 && !(takes & kTakesTarget))
        return "--target belongs to " + CommandsTaking(kTakesTarget);
    if ((takes & kNeedsTarget) && a.target < 0)
        return name + " needs --target N";
    // Only adduser and deluser carry this flag; passwd and settel may name user 0.
    if ((takes & kNotUserZero) && a.target == 0)
        return "user 0 can be neither added nor deleted (--target 1..9)";
    if ((takes & kNeedsTel) && !a.haveTel)
        return name + " needs --tel";
    return std::string();
}

// The command must have a run function, which ParseArgs makes sure of. The check looks at the
// context's acting user, not at --target, and comes before the command starts, so a refused user
// is neither asked for a password nor connected to the server.
int RunCommand(const Command& command, const RunContext& context)
{
    // User management is the administrator's.
    if ((command.options & kAdminOnly) && context.user != 0)
        return Refuse("only user 0 may manage users");
    return command.run(context);
}

} // namespace orvctl
