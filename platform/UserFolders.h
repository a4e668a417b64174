#pragma once
// Whose files are whose: a program folder copied by the operator is theirs to
// write into; an installed one (conf/ a link to /etc, data/ the service's) is
// not, and the operator's own things go to the per-user folders of the XDG
// base directories instead.
#include <string>
#include <sys/types.h>

namespace platform {

// $XDG_CONFIG_HOME, else $HOME/.config (HOME from the password database when
// unset). Relative values are ignored, as the XDG rules say.
std::string UserConfigHome();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::string UserStateHome();

// True when path (or, while it does not exist yet, the nearest folder above it
// that does) belongs to the running user and they may write it, and it lies in
// `within` after every link is resolved (a conf/ that links out to /etc is the
// system's, whoever may write it).
bool IsUsersOwn(const std::string& path, const std::string& within);

// A program's log folder, ending in '/': <programFolder>/data/log/ where that
// is the running user's own, else $XDG_STATE_HOME/orvelle/ (made, 0700).
std::string ProgramLogFolder(const std::string& programFolder);

// The user whose files count as "own": the effective user; tests set another
// to see a folder as an unprivileged operator sees a root-owned one (-1
// restores the real one).
uid_t RunningUser();
void SetRunningUserForTests(uid_t uid);

} // namespace platform
