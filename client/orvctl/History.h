#pragma once
// `orvctl history`: the parameter log as rows for scripts. args are the
// words after "history". Returns the exit status (0, 1 or 2).
int RunHistoryCommand(int argc, char** argv);
