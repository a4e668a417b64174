// Reading passwords from standard input or the terminal, never from the command line.
#include "client/orvctl/Passwords.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace orvctl {

namespace {

// Longest password line read; the rest of a longer line is dropped, and the
// check of six digits refuses it.
constexpr size_t kMaxLine = 64;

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

} // namespace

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

} // namespace orvctl
