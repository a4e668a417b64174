// Whose folder is whose: the log folder beside a program or in the user's
// state folder, and the XDG base directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ModulePath.h"
#include "platform/UserFolders.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

class UserFolders : public ::testing::Test {
protected:
    void TearDown() override { platform::SetRunningUserForTests(static_cast<uid_t>(-1)); }
    orvtest::TempDir m_program;
    orvtest::TempDir m_state;
    orvtest::ScopedEnv m_env {"XDG_STATE_HOME", m_state.Path()};
};

TEST_F(UserFolders, TheLogGoesBesideTheProgramOnlyWhereThatIsTheUsersOwn)
{
    const std::string beside = m_program.Path() + "/data/log/";
    const std::string own = m_state.Path() + "/orvelle/";
    EXPECT_EQ(platform::ProgramLogFolder(m_program.Path()), beside) << "a copied program folder, no data/ yet";

    platform::SetRunningUserForTests(::geteuid() + 4242);
    EXPECT_EQ(platform::ProgramLogFolder(m_program.Path()), own) << "an installed folder seen by an operator";
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::SetRunningUserForTests(static_cast<uid_t>(-1));

    // data/log/ that is the service's (another owner): not even root logs there.
    ASSERT_TRUE(platform::CreateMultiDir(beside));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(beside.c_str(), 65534, 65534), 0);
        EXPECT_EQ(platform::ProgramLogFolder(m_program.Path()), own);
    }
}

TEST_F(UserFolders, OwnMeansInsideTheFolderOwnedAndWritable)
{
    orvtest::TempDir elsewhere;
    ASSERT_TRUE(orvtest::WriteAll(elsewhere.Path() + "/config.ini", "x"));
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (m_program.Path() + "/conf").c_str()), 0);
    ASSERT_TRUE(orvtest::WriteAll(m_program.Path() + "/own/config.ini", "x"));
    struct Case {
        const char* name;
        std::string path;
        bool own;
    } cases[] = {
        {"a file of the folder", m_program.Path() + "/own/config.ini", true},
        {"a file still to be made", m_program.Path() + "/own/new/config.ini", true},
        {"a link out of the folder", m_program.Path() + "/conf/config.ini", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsUsersOwn(c.path, m_program.Path()), c.own) << c.name;
    if (::geteuid() != 0) {
        // Without root the mode bits decide too.
        ASSERT_EQ(::chmod((m_program.Path() + "/own").c_str(), 0555), 0);
        EXPECT_FALSE(platform::IsUsersOwn(m_program.Path() + "/own/new.ini", m_program.Path()));
        ::chmod((m_program.Path() + "/own").c_str(), 0755);
    }
}

TEST_F(UserFolders, XdgFoldersFallBackBelowHome)
{
    orvtest::ScopedEnv home("HOME", std::string("/home/operator"));
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        std::string (*folder)();
        const char* expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", std::nullopt, &platform::UserConfigHome, "/home/operator/.config"},
        {"XDG_CONFIG_HOME", std::string("/srv/cfg"), &platform::UserConfigHome, "/srv/cfg"},
        {"XDG_CONFIG_HOME", std::string("relative"), &platform::UserConfigHome, "/home/operator/.config"},
        {"XDG_STATE_HOME", std::nullopt, &platform::UserStateHome, "/home/operator/.local/state"},
        {"XDG_STATE_HOME", std::string("/srv/state"), &platform::UserStateHome, "/srv/state"},
    };
    for (const Case& c : cases) {
        orvtest::ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

} // namespace
