#include "platform/SerialPortList.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

void AddOnce(std::vector<std::string>* ports, const std::string& path)
{
    if (!path.empty() && std::find(ports->begin(), ports->end(), path) == ports->end())
        ports->push_back(path);
}

} // namespace

SerialPortList ListSerialPorts(const std::string& configuredPorts, bool scan, const std::string& sysClassTty)
{
    SerialPortList list;
    std::string configured = configuredPorts;
    if (configured.size() > kMaxPortsLength) {
        list.portsTooLong = true;
        configured.clear();
    }
    std::string item;
    for (char c : configured) {
        if (c == ',' || c == ' ' || c == '\t') {
            AddOnce(&list.ports, item);
            item.clear();
        } else {
            item += c;
        }
    }
    AddOnce(&list.ports, item);

    if (!scan) {
        list.ok = true;
        return list;
    }

    DIR* dir = ::opendir(sysClassTty.c_str());
    if (dir == nullptr) {
        // The configured ports are still a list to search.
        list.ok = !list.ports.empty();
        return list;
    }
    std::vector<std::string> found;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Only entries backed by hardware (a "device" link) are real ports;
        // virtual consoles and pseudo-terminals have none.
        struct stat st;
        if (::lstat((sysClassTty + "/" + name + "/device").c_str(), &st) != 0)
            continue;
        found.push_back(name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found)
        AddOnce(&list.ports, "/dev/" + name);
    list.ok = true;
    return list;
}

} // namespace platform
