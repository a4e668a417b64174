// orvweb with a certificate: HTTPS only, and the session cookie marked Secure.
#include <gtest/gtest.h>

#include "HttpClient.h"
#include "TestSupport.h"
#include "WebRig.h"
#include "tests/support/TempDir.h"

using namespace webtest;

namespace {

TEST(TlsTest, ACertificateMakesItHttpsOnlyWithASecureCookie)
{
    if (!WebProgram::Available() || !clienttest::FileExists("/usr/bin/openssl") || !clienttest::FileExists("/usr/bin/curl"))
        GTEST_SKIP() << "orvweb, Service, ctlsim, openssl or curl missing";
    orvtest::TempDir dir;
    const std::string crt = dir.File("orvweb.crt");
    const std::string key = dir.File("orvweb.key");
    // Makes a throwaway self-signed certificate. -nodes leaves the key without a passphrase, so
    // the server can load it with nobody there to type one.
    const clienttest::ProgramResult made = clienttest::RunProgram(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                             "-keyout", key, "-out", crt});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    clienttest::ServiceProcessRig rig;
    ASSERT_TRUE(rig.Start(dir.Path()));
    WebProgram web;
    // Both settings are given, since the configuration refuses one without the other.
    ASSERT_TRUE(web.Start(dir.Path(), OneRoomConfig(rig, 0, 30, "certificate=" + crt + "\nkey=" + key + "\n")));
    // rfind with position 0 can match only at the very start, so this tests the beginning of the
    // line.
    EXPECT_EQ(web.Line().rfind("listening https://127.0.0.1:", 0), 0u) << web.Line();
    const int port = web.Port();

    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    // curl does the talking because the test client speaks plain HTTP only. -i puts the reply's
    // headers into the output, where the status line and the cookie's attributes are looked for.
    const clienttest::ProgramResult login = clienttest::RunProgram(
        "/usr/bin/curl", {"-sk", "-i", "--cacert", crt, "-H", "Content-Type: application/json", "-d",
                          R"({"user":0,"password":"123456"})", url + "/api/login"});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_NE(login.out.find("HTTP/1.1 200"), std::string::npos) << login.out;
    EXPECT_NE(login.out.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << login.out;
    // The page's own origin under TLS is https://...; the http:// form of it is another site.
    const clienttest::ProgramResult foreign = clienttest::RunProgram(
        "/usr/bin/curl", {"-sk", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Origin: http://127.0.0.1:" +
                          std::to_string(port), "-d", "{}", url + "/api/logout"});
    // The body goes to /dev/null and -w prints the status, so the output is the code alone and can
    // be compared whole.
    EXPECT_EQ(foreign.out, "403");
    // Plain HTTP gets no answer.
    EXPECT_EQ(Http(port, "GET", "/healthz", "", HttpOptions{{}, "", "127.0.0.1", 3000}).status, 0);
    EXPECT_EQ(web.Stop(), 0);
    rig.Stop();
}

} // namespace
