// Start-up: "-version", one copy per session (in-process and with the real
// program, also after a first copy was killed with SIGKILL).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QThread>
#include <atomic>
#include <algorithm>
#include <cstdlib>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "client/gui/ClientApp.h"
#include "client/gui/SingleInstance.h"
#include "platform/CodePage.h"

using namespace orv::client;
using guitest::BoxRecorder;

namespace {

// Checks the version request and the hand-over between copies at two levels. The in-process tests
// use instance names made of the process id and a tag, so test programs running side by side do
// not meet; FirstCopy serves such a name from its own thread while the test thread plays the later
// copy. The ClientProgram tests start a copied binary and judge it from outside, by its socket
// file, by whether a connect succeeds, by exit codes and by the hand-overs written to its log.
// Their order matters: a copy must be seen serving before the next is started, unless a race is
// what the test wants.
QString UniqueName(const char* what)
{
    return QStringLiteral("orvtest-%1-%2").arg(::getpid()).arg(QString::fromLatin1(what));
}

TEST(StartUp, VersionRequestShowsTheVersionAndStartsNothing)
{
    // The request counts only as the sole argument; case and surrounding blanks do not matter, but
    // the dash does.
    struct Case {
        QStringList args;
        bool version;
    } cases[] = {
        {{"Client", "-version"}, true},
        {{"Client", "  -VERSION  "}, true},
        {{"Client", "-Version"}, true},
        {{"Client"}, false},
        {{"Client", "-version", "x"}, false},
        {{"Client", "version"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CClientApp::IsVersionRequest(c.args), c.version) << c.args.join(QLatin1Char('|')).toStdString();

    orvtest::TempDir dir;
    BoxRecorder boxes;
    bool loginShown = false;
    // The login dialog must not appear here. MayOpen allows for its absence, and if it does open,
    // the handler notes it and closes it so that Run is not held up.
    guitest::WhenModal(
        QStringLiteral("管理员登录"), [&](QWidget* w) { loginShown = true; w->close(); }, 500, guitest::Expect::MayOpen);
    CClientApp app(dir.Path(), UniqueName("version"));
    EXPECT_EQ(app.Run({QStringLiteral("Client"), QStringLiteral(" -VERSION ")}), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<QString> {QStringLiteral("Client V1.3.0版")});
    // A condition that is never true makes this a plain wait; its 600 ms outlast the 500 given to
    // the handler above, so a late login dialog would still be noticed.
    guitest::WaitUntil([] { return false; }, 600);
    EXPECT_FALSE(loginShown);
}

// The first copy on a thread of its own, so it answers while this thread asks.
class FirstCopy {
public:
    // When the constructor returns, Start() has finished on the other thread and Role() holds its
    // result. raised is the answer given to each later copy.
    FirstCopy(const QString& name, bool raised)
    {
        // The thread must be running before the blocking call below, which waits for that thread's
        // event loop to carry it out.
        m_thread.start();
        m_instance = new CSingleInstance(name, [this, raised] {
            ++m_asked;
            return raised;
        });
        // From here on the instance belongs to m_thread: its events are handled there, and so it
        // can answer while the test thread is blocked in a later copy's Start().
        m_instance->moveToThread(&m_thread);
        CSingleInstance* instance = m_instance;
        QMetaObject::invokeMethod(instance, [this, instance] { m_role = instance->Start(); },
                                  Qt::BlockingQueuedConnection);
    }
    ~FirstCopy()
    {
        CSingleInstance* instance = m_instance;
        // The instance is deleted on the thread it lives on, and before quit(): once the event
        // loop has ended, nothing would carry out the call and this would wait for ever.
        QMetaObject::invokeMethod(instance, [instance] { delete instance; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // A QThread must not be destroyed while it is still running.
        m_thread.wait();
    }
    CSingleInstance::Role Role() const { return m_role; }
    int Asked() const { return m_asked; }

private:
    QThread m_thread;
    // Owned by this object, but deleted on m_thread by the destructor.
    CSingleInstance* m_instance = nullptr;
    // Atomics: the hand-over between the threads runs inside Qt, where a
    // ThreadSanitizer build cannot see it.
    std::atomic<CSingleInstance::Role> m_role {CSingleInstance::Role::Failed};
    std::atomic<int> m_asked {0};
};

TEST(StartUp, ALaterCopyHandsOverToTheFirst)
{
    // The first copy's answer decides what the later one reports: true gives HandedOver, false
    // gives NoWindow.
    struct Case {
        bool raised;
        CSingleInstance::Role second;
    } cases[] = {
        {true, CSingleInstance::Role::HandedOver},
        {false, CSingleInstance::Role::NoWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised);
        const QString name = UniqueName(c.raised ? "raised" : "nowindow");
        FirstCopy first(name, c.raised);
        ASSERT_EQ(first.Role(), CSingleInstance::Role::First);
        // Two later copies in a row: if the first of them had taken the name over, the second
        // would not reach FirstCopy and the count below would be 1.
        for (int copy = 0; copy < 2; ++copy) {
            // This callback returns true in both cases, so a NoWindow can only stem from the first
            // copy's answer.
            CSingleInstance later(name, [] { return true; });
            EXPECT_EQ(later.Start(), c.second);
        }
        EXPECT_EQ(first.Asked(), 2) << "a later copy never takes the name from an answering first one";
    }
}

TEST(StartUp, AServerLeftByAKilledCopyIsReplaced)
{
    const QString name = UniqueName("stale");
    const std::string path = SingleInstancePath(name).toStdString();
    // What a killed copy leaves: a socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains behind the path
    // as its end.
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    // string::copy writes no terminator; the zero-initialised address supplies it.
    path.copy(addr.sun_path, path.size());
    // bind() creates the socket file. Closing the descriptor does not remove it, and without
    // listen() a connect to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(clienttest::FileExists(path));

    // Becoming First shows that the leftover file did not pass for a running copy.
    FirstCopy revived(name, true);
    EXPECT_EQ(revived.Role(), CSingleInstance::Role::First);
    CSingleInstance later(name, [] { return true; });
    EXPECT_EQ(later.Start(), CSingleInstance::Role::HandedOver) << "the name is served again";
}

// The real program, headless, in a program folder of its own whose
// single-instance socket lives in a runtime folder of its own.
class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = ORV_BIN_DIR;
        if (!clienttest::FileExists(bin + "/Client"))
            GTEST_SKIP() << "Client not built";
        // The program gets a folder of its own, so its conf and data/log hold nothing but what
        // this test puts there or causes.
        m_folder = m_dir.Path() + "/client";
        m_tmp = m_dir.Path() + "/tmp";
        ASSERT_TRUE(clienttest::CopyFile(bin + "/Client", m_folder + "/Client"));
        // No server is started for these tests; the configuration merely names a free port.
        guitest::WriteConfig(m_folder, guitest::ServerIni(orvtest::FreePort()));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_tmp)));
        ::chmod(m_tmp.c_str(), 0700); // as a runtime folder is
    }

    // The child inherits this process's environment, so the variables are changed here around the
    // start. XDG_RUNTIME_DIR and TSAN_OPTIONS are put back afterwards, whether or not the start
    // succeeded.
    bool Start(orvtest::Child& child, const std::string& out)
    {
        orvtest::ChildIo io;
        io.outPath = m_dir.Path() + "/" + out;
        io.errPath.clear();
        io.newSession = true;
        // The children's socket goes to a runtime folder of this test.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied at once, because setenv may invalidate the text that getenv pointed to.
        const std::string saved = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", m_tmp.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Only a ThreadSanitizer build reads it: Qt's insides are left out.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        const std::string tsanSaved = tsan ? tsan : "";
        // Options already set are kept: the suppressions are appended behind a colon, or stand
        // alone if there were none.
        const std::string suppress = "suppressions=" ORV_SOURCE_DIR "/tests/client/gui/tsan.supp";
        ::setenv("TSAN_OPTIONS", (tsanSaved.empty() ? suppress : tsanSaved + ":" + suppress).c_str(), 1);
        const bool ok = child.Start({m_folder + "/Client"}, io);
        // The pointer is tested only for null here; it tells a variable that was unset, which is
        // removed again, from one that was set but empty.
        if (tsan)
            ::setenv("TSAN_OPTIONS", tsanSaved.c_str(), 1);
        else
            ::unsetenv("TSAN_OPTIONS");
        if (old)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        return ok;
    }

    // How often the running copies' logs say a later copy was answered.
    int HandOvers()
    {
        // The logs are in GBK and are converted before the search. All copies started from
        // m_folder write below the same folder, so the count runs on across a killed copy and its
        // successor.
        const std::string log = platform::GbkToUtf8(clienttest::LogTextIn(m_folder + "/data/log"));
        int n = 0;
        // Each search begins one character behind the previous hit; starting at the hit itself
        // would find it again without end.
        for (size_t at = log.find("window raised: 1"); at != std::string::npos; at = log.find("window raised: 1", at + 1))
            ++n;
        return n;
    }

    // The file name is the same for each copy; what separates the test's copies from others is the
    // runtime folder in front of it.
    std::string Socket() const { return m_tmp + "/87ee31f4-2fce-4e3e-a4f0-276ab2bff3ad"; }

    // A copy listens on the socket (a killed one's file refuses connects).
    bool Serving() const
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const std::string path = Socket();
        // A path that is too long would be cut, leaving the last byte zero as the end of the text.
        path.copy(addr.sun_path, std::min(path.size(), sizeof(addr.sun_path) - 1));
        // False for a missing file as well as for one nobody listens on. The probe sends nothing
        // and closes at once.
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        return ok;
    }

    orvtest::TempDir m_dir;
    std::string m_folder, m_tmp;
};

TEST_F(ClientProgram, SecondCopyBringsTheFirstForwardAlsoAfterAKill)
{
    orvtest::Child first;
    ASSERT_TRUE(Start(first, "first.out"));
    // The second copy may start only when the first has its socket; otherwise the two would
    // compete for the name and either could win.
    ASSERT_TRUE(orvtest::WaitFor([&] { return clienttest::FileExists(Socket()); }, 15000))
        << orvtest::ReadAll(m_dir.Path() + "/first.out");

    orvtest::Child second;
    ASSERT_TRUE(Start(second, "second.out"));
    // The second copy has to end by itself with 0, which it does after handing over.
    EXPECT_EQ(second.Wait(15000), 0) << orvtest::ReadAll(m_dir.Path() + "/second.out");
    // Polled, since the first copy's log entry may appear later than the second copy's exit.
    EXPECT_TRUE(orvtest::WaitFor([&] { return HandOvers() == 1; }, 10000));
    EXPECT_TRUE(first.Running()) << "the first copy keeps its login dialog";

    // SIGKILL cannot be caught, so the program gets no chance to remove its socket file.
    first.Signal(SIGKILL);
    first.Wait(5000);
    ASSERT_TRUE(clienttest::FileExists(Socket())) << "a killed copy leaves its socket";

    // The third takes the name over once a connect to the old socket failed.
    ASSERT_FALSE(Serving());
    orvtest::Child third;
    ASSERT_TRUE(Start(third, "third.out"));
    // The file's presence says nothing here, as the old one is still lying there; only a
    // successful connect shows that the third copy has taken over.
    ASSERT_TRUE(orvtest::WaitFor([&] { return Serving(); }, 15000)) << orvtest::ReadAll(m_dir.Path() + "/third.out");
    orvtest::Child fourth;
    ASSERT_TRUE(Start(fourth, "fourth.out"));
    EXPECT_EQ(fourth.Wait(15000), 0) << orvtest::ReadAll(m_dir.Path() + "/fourth.out");
    // Two in all: one logged by the killed first copy and one by the third.
    EXPECT_TRUE(orvtest::WaitFor([&] { return HandOvers() == 2; }, 10000));
    EXPECT_TRUE(third.Running()) << orvtest::ReadAll(m_dir.Path() + "/third.out");
    third.Signal(SIGTERM);
    third.WaitOrKill(5000);
}

// Two operators on one PC, neither with a runtime folder: root from a
// program folder of its own, and an ordinary user (nobody) for whom that
// folder is an installed one (conf/ and data/log/ root's). Each gets a
// copy of their own; a second start of the ordinary user's hands over to
// theirs; the ordinary user's log goes to their own state folder and the
// shared settings stay as they were.
TEST_F(ClientProgram, TwoOperatorsOfOnePcEachHaveTheirOwnCopy)
{
    if (::geteuid() != 0 || !clienttest::FileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to start a copy as another user";
    // The same number is passed to setpriv below; the runtime folder's name later relies on this
    // user being called nobody.
    const uid_t nobody = 65534;
    const std::string shared = m_dir.Path() + "/shared-tmp";
    const std::string rootHome = m_dir.Path() + "/root-home";
    const std::string userHome = m_dir.Path() + "/user-home";
    for (const std::string& d : {shared, rootHome, userHome})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(d)));
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    // The ordinary user's copy must be able to create its state folder in this home.
    ASSERT_EQ(::chown(userHome.c_str(), nobody, nobody), 0);
    const std::string ini = m_folder + "/conf/config.ini";
    // Read before any copy has started, for the comparison at the end.
    const std::string settings = orvtest::ReadAll(ini);

    // Builds one command line: setpriv, if wanted, changes the user, then env removes the XDG
    // folders and sets HOME and TMPDIR, then comes the client. This process's own environment
    // stays untouched, and the two users can have different homes.
    auto start = [&](orvtest::Child& child, const std::string& out, bool asNobody) {
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        const std::vector<std::string> env = {
            "/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "XDG_CONFIG_HOME", "-u", "XDG_STATE_HOME",
            "HOME=" + (asNobody ? userHome : rootHome), "TMPDIR=" + shared, "QT_QPA_PLATFORM=offscreen",
            m_folder + "/Client"};
        argv.insert(argv.end(), env.begin(), env.end());
        orvtest::ChildIo io;
        io.outPath = m_dir.Path() + "/" + out;
        io.errPath.clear();
        io.newSession = true;
        return child.Start(argv, io);
    };
    const std::string name = "/87ee31f4-2fce-4e3e-a4f0-276ab2bff3ad";
    orvtest::Child administrator, operatorCopy, second;
    ASSERT_TRUE(start(administrator, "root.out", false));
    // Without XDG_RUNTIME_DIR, Qt falls back to a folder named runtime- and the user's name in the
    // temporary folder. Both operators share that folder, so the user name alone keeps their
    // sockets apart.
    ASSERT_TRUE(orvtest::WaitFor([&] { return clienttest::FileExists(shared + "/runtime-root" + name); }, 15000))
        << orvtest::ReadAll(m_dir.Path() + "/root.out");
    ASSERT_TRUE(start(operatorCopy, "nobody.out", true));
    ASSERT_TRUE(orvtest::WaitFor([&] { return clienttest::FileExists(shared + "/runtime-nobody" + name); }, 15000))
        << orvtest::ReadAll(m_dir.Path() + "/nobody.out");
    struct stat st {};
    ASSERT_EQ(::stat((shared + "/runtime-nobody").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    // Only the owner may enter the runtime folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(administrator.Running());
    EXPECT_TRUE(operatorCopy.Running()) << orvtest::ReadAll(m_dir.Path() + "/nobody.out");

    const std::string userLog = userHome + "/.local/state/orvelle";
    ASSERT_TRUE(start(second, "nobody2.out", true));
    EXPECT_EQ(second.Wait(15000), 0) << orvtest::ReadAll(m_dir.Path() + "/nobody2.out");
    EXPECT_TRUE(orvtest::WaitFor(
        [&] { return platform::GbkToUtf8(clienttest::LogTextIn(userLog)).find("window raised: 1") != std::string::npos; },
        10000))
        << "the ordinary user's copy logs into " << userLog;
    EXPECT_TRUE(operatorCopy.Running());
    EXPECT_NE(clienttest::LogTextIn(m_folder + "/data/log"), "") << "root's copy logs beside the program";
    // The hand-over must not show up in root's log, or the second start would have reached the
    // wrong operator's copy.
    EXPECT_EQ(platform::GbkToUtf8(clienttest::LogTextIn(m_folder + "/data/log")).find("window raised"),
              std::string::npos);
    EXPECT_EQ(orvtest::ReadAll(ini), settings);
    for (orvtest::Child* c : {&administrator, &operatorCopy}) {
        c->Signal(SIGTERM);
        c->WaitOrKill(5000);
    }
}

TEST_F(ClientProgram, CopiesStartedTogetherAfterAKillLeaveOneRunning)
{
    orvtest::Child killed;
    ASSERT_TRUE(Start(killed, "killed.out"));
    // The copy must be serving before it is killed, so that a dead socket is left for the three to
    // find.
    ASSERT_TRUE(orvtest::WaitFor([&] { return Serving(); }, 15000));
    killed.Signal(SIGKILL);
    killed.Wait(5000);
    ASSERT_FALSE(Serving());

    orvtest::Child copies[3];
    // Started without waiting in between, so that all three may find the dead socket at the same
    // time and compete for the name.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Start(copies[i], "copy" + std::to_string(i) + ".out"));
    auto running = [&] {
        int n = 0;
        for (auto& c : copies)
            n += c.Running() ? 1 : 0;
        return n;
    };
    // Waits until at least two have ended. None left would also satisfy it, which is why the count
    // is compared with 1 afterwards.
    ASSERT_TRUE(orvtest::WaitFor([&] { return running() <= 1; }, 20000));
    ASSERT_TRUE(Serving());
    EXPECT_EQ(running(), 1);
    // Three copies less the survivor make two hand-overs. The killed copy was never asked, so the
    // count starts from zero.
    EXPECT_TRUE(orvtest::WaitFor([&] { return HandOvers() == 2; }, 10000)) << HandOvers();
}

} // namespace
