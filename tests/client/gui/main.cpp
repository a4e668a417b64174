// The desktop client's tests run headless unless told otherwise, on one
// screen of a small panel's size (1024 x 600).
#include <QApplication>
#include <gtest/gtest.h>

// Under ThreadSanitizer: Qt, glib (its event loop) and fontconfig from Debian are not built with
// it, so it cannot see their own synchronisation (thread pool, font cache);
// their insides are left out, our code is not. The programs the tests start
// get the same list from tsan.supp.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Gui.so.6\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Widgets.so.6\n"
           "race:libQt6Network.so.6\n"
           "race:libglib-2.0.so.0\n"
           "called_from_lib:libfontconfig.so.1\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", ORV_OFFSCREEN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
