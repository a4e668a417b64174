/*
 * Turns the library's result codes into Chinese texts, written here in UTF-8 and handed out in
 * GBK, from a table built on the first call.
 */
#include "lumacast/src/ErrorText.h"

#include "platform/CodePage.h"

#include <map>

namespace lumacast {

std::string GetErrorText(int code)
{
    // Initialised once even if several threads arrive together, and only read afterwards, so
    // lookups need no lock.
    static const std::map<int, std::string> table = [] {
        const std::pair<int, const char*> texts[] = {
            {0, "成功!"},
            {1, "无效的参数!"},
            {2, "无权限执行此操作!"},
            {3, "系统错误!"},
            {4, "重复初始化socket!"},
            {5, "socket创建失败!"},
            {6, "socket未创建!"},
            {7, "服务端未启动!"},
            {8, "请在服务端启动之前执行此操作!"},
            {9, "未建立连接!"},
            {10, "连接服务端失败!"},
            {11, "执行操作发生超时!"},
            {12, "创建接受消息线程失败!"},
            {13, "创建服务端监听线程失败!"},
            {14, "内存不足!"},
            {15, "接收数据超时!"},
            {16, "未绑定端口!"},
            {17, "连接已断开!"},
            {18, "对方拒绝视频!"},
            {19, "校验错误码!"},
            {255, "未知错误!"},
        };
        std::map<int, std::string> m;
        for (const auto& [c, t] : texts)
            m[c] = platform::Utf8ToGbk(t);
        return m;
    }();
    // A code such as 20 isn't in the table; its text lacks the exclamation mark of code 255.
    auto it = table.find(code);
    return it != table.end() ? it->second : platform::Utf8ToGbk("未知错误");
}

} // namespace lumacast
