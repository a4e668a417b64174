#pragma once
// Result codes of the library and their texts (GBK).
#include <string>

namespace lumacast {

// The text of a result code; "未知错误" for a code not in the table.
std::string GetErrorText(int code);

} // namespace lumacast
