#pragma once
// orvctl's commands: one table of name, help line, the options each takes and
// what it runs. The option checks and the usage text are read from it.
#include <string>

#include "client/core/ClientConfig.h"
#include "client/orvctl/Args.h"

namespace orvctl {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Options a command may take besides the global ones.
enum CommandOption : unsigned {
    kTakesQueryFlags = 1u << 0, // --periodic, --json
    kTakesSetPoints = 1u << 1,  // --temp, --humidity
    kTakesTel = 1u << 2,
    kTakesTarget = 1u << 3,
    kNeedsTarget = 1u << 4,
    kNeedsTel = 1u << 5,
    kNotUserZero = 1u << 6,     // --target 0 refused
    kAdminOnly = 1u << 7,       // user 0 only
};

struct RunContext {
    const Args& args;
    const orv::client::ClientConfig& config;
    std::string host;
    int port;
    int user;
};

struct Command {
    const char* name;
    const char* help; // its lines of the usage text, exactly as printed
    unsigned options;
    int (*run)(const RunContext&);
    // A command that takes its own words after its name and needs no server
    // (history); run is null then.
    int (*runWords)(int argc, char** argv);
};

// The command of that name, or nullptr.
const Command* FindCommand(const std::string& name);
// The whole text of orvctl --help.
std::string UsageText();
// Refuses options that belong to other commands; empty when a's options fit.
std::string CheckOptions(const Command& command, const Args& a);
int RunCommand(const Command& command, const RunContext& context);

} // namespace orvctl
