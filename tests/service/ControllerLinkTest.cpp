// The serial link's state shared by the poll thread and request threads.
#include "service/ControllerLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// A request thread that lost the port searches again and names each port it
// probes while the poll thread reports the name of the port in use: every
// name read is one that was set, whole (under ThreadSanitizer an unguarded
// name is a reported race).
TEST(ControllerLink, ThePortNameReadWhileASearchSetsItIsAlwaysOneThatWasSet)
{
    orv::ControllerLink link;
    const std::string names[] = {"/dev/ttyS0", "/dev/serial/by-id/usb-a-very-long-name-of-an-adapter-port0"};
    std::atomic<bool> done {false};
    std::thread search([&] {
        for (int i = 0; i < 20000; ++i)
            link.SetPortName(names[i % 2]);
        done = true;
    });
    int odd = 0;
    while (!done) {
        const std::string name = link.PortName();
        odd += name != "COM1" && name != names[0] && name != names[1];
    }
    search.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(link.PortName(), names[1]);
}
