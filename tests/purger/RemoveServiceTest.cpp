// The removal routine over the scripted service manager: each case of the
// removal with its outcome (result, deleted or not, status queries, waits).
#include "purger/RemoveService.h"
#include "purger/ScriptedServiceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace purger;

namespace {

struct RemovalCase {
    const char* name;
    ServiceScript script;
    bool gone;          // true: no failure message
    bool deleted;       // the registration was deleted by this run
    int queries;        // status queries made
    std::vector<uint32_t> waits;
    bool journalled;    // a line for the administrator was written
};

std::vector<RemovalCase> Cases()
{
    ServiceScript notInstalled;
    notInstalled.openServiceError = ERROR_SERVICE_DOES_NOT_EXIST;
    ServiceScript openRefused;
    openRefused.openServiceError = ERROR_ACCESS_DENIED;
    ServiceScript noManager;
    noManager.openManagerError = RPC_S_SERVER_UNAVAILABLE;
    ServiceScript stopped;
    stopped.stopError = ERROR_SERVICE_NOT_ACTIVE;
    ServiceScript stopControlRefused; // running, but the control is not accepted: still deleted
    stopControlRefused.stopError = ERROR_INVALID_SERVICE_CONTROL;
    ServiceScript stopsQuickly;
    stopsQuickly.states = {SERVICE_STOPPED};
    ServiceScript stuckPending;
    stuckPending.states = {SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING,
                           SERVICE_STOP_PENDING, SERVICE_STOPPED};
    ServiceScript refusesToStop;
    refusesToStop.states = {SERVICE_RUNNING};
    ServiceScript pendingThenRunning;
    pendingThenRunning.states = {SERVICE_STOP_PENDING, SERVICE_RUNNING};
    ServiceScript queryFails;
    queryFails.failingQuery = 1;
    ServiceScript queryFailsWhilePending;
    queryFailsWhilePending.states = {SERVICE_STOP_PENDING};
    queryFailsWhilePending.failingQuery = 3;
    ServiceScript deleteFails;
    deleteFails.deleteError = ERROR_ACCESS_DENIED;
    ServiceScript markedForDelete;
    markedForDelete.stopError = ERROR_SERVICE_NOT_ACTIVE;
    markedForDelete.deleteError = ERROR_SERVICE_MARKED_FOR_DELETE;

    const std::vector<uint32_t> none;
    return {
        {"NotInstalled", notInstalled, true, false, 0, none, false},
        {"OpenServiceRefused", openRefused, false, false, 0, none, true},
        {"NoManager", noManager, false, false, 0, none, true},
        {"InstalledButStopped", stopped, true, true, 0, none, false},
        {"StopControlRefused", stopControlRefused, true, true, 0, none, true},
        {"StopsWithinSettle", stopsQuickly, true, true, 1, {3000}, false},
        {"StuckInStopPending", stuckPending, true, true, 6, {3000, 1000, 1000, 1000, 1000, 1000}, false},
        {"RefusesToStop", refusesToStop, false, false, 1, {3000}, true},
        {"PendingThenRunning", pendingThenRunning, false, false, 2, {3000, 1000}, true},
        {"StatusQueryFails", queryFails, false, false, 1, {3000}, true},
        {"StatusQueryFailsWhilePending", queryFailsWhilePending, false, false, 3, {3000, 1000, 1000}, true},
        {"DeleteFails", deleteFails, false, false, 1, {3000}, true},
        {"AlreadyMarkedForDelete", markedForDelete, true, false, 0, none, false},
    };
}

class RemoveServiceCases : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemoveServiceCases, Outcome)
{
    const RemovalCase& c = GetParam();
    CScriptedServiceManager scm(c.script);
    std::vector<uint32_t> waits;
    std::vector<std::string> journal;
    RemovalEnv env;
    env.wait = [&](uint32_t ms) { waits.push_back(ms); };
    env.journal = [&](const std::string& line) { journal.push_back(line); };

    EXPECT_EQ(RemoveService(scm, env), c.gone);
    EXPECT_EQ(scm.Deleted(), c.deleted);
    EXPECT_EQ(scm.StatusQueries(), c.queries);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(!journal.empty(), c.journalled) << (journal.empty() ? "" : journal.front());
    // Whatever the path, nothing is left open.
    EXPECT_FALSE(scm.ManagerOpen());
    EXPECT_FALSE(scm.ServiceOpen());
}

INSTANTIATE_TEST_SUITE_P(Removal, RemoveServiceCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

TEST(RemoveService, OpensTheServiceNamedServiceAndKeepsTheOrderOfSteps)
{
    CScriptedServiceManager scm(ServiceScript{});
    RemovalEnv env;
    ASSERT_TRUE(RemoveService(scm, env));
    const std::vector<std::string> expected = {"OpenManager", "OpenService Service", "ControlStop", "QueryStatus",
                                               "DeleteService", "CloseService", "CloseManager"};
    EXPECT_EQ(scm.Calls(), expected);
}

TEST(RemoveService, JournalNamesTheFailedStepAndItsCode)
{
    ServiceScript script;
    script.deleteError = ERROR_ACCESS_DENIED;
    CScriptedServiceManager scm(script);
    std::vector<std::string> journal;
    RemovalEnv env;
    env.journal = [&](const std::string& line) { journal.push_back(line); };
    ASSERT_FALSE(RemoveService(scm, env));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("delete the service"), std::string::npos) << journal[0];
    EXPECT_NE(journal[0].find("error 5"), std::string::npos) << journal[0];
}

} // namespace
