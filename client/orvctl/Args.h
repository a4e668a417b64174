#pragma once
// orvctl's command line: the options of every command, parsed and checked
// against the command table.
#include <string>

namespace orvctl {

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

// Returns an error text, or empty when the arguments are sound.
std::string ParseArgs(int argc, char** argv, Args* a);

// "HOST:PORT" with a port 1..65535.
bool ParseServer(const std::string& text, std::string* host, int* port);

} // namespace orvctl
