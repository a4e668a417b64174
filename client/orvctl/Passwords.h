#pragma once
// Passwords for orvctl: from standard input, or asked on the terminal without echo.
#include <string>

#include "client/orvctl/Args.h"

namespace orvctl {

// The password and, when wanted, its confirmation (a single stdin line serves as both).
bool ReadPasswords(const Args& a, bool withConfirm, std::string* password, std::string* confirm);

} // namespace orvctl
