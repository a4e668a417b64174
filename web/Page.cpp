#include "web/Page.h"

#include "client/core/ReadingsJson.h"
#include "web/PageAsset.h"

namespace orv::web {

namespace {

constexpr std::string_view kMarker = "id=\"room-names\">[]</script>";

} // namespace

std::string PageWithRooms(const std::vector<std::string>& roomNames)
{
    std::string page(reinterpret_cast<const char*>(kPageHtml), kPageHtmlSize);
    std::string list = "[";
    for (size_t i = 0; i < roomNames.size(); ++i)
        list += (i ? "," : "") + client::JsonString(roomNames[i]);
    list += "]";
    // A name is the administrator's text, but "</script>" in it must not end the element.
    std::string safe;
    for (char c : list)
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    const size_t at = page.find(kMarker);
    if (at != std::string::npos)
        page.replace(at, kMarker.size(), "id=\"room-names\">" + safe + "</script>");
    return page;
}

} // namespace orv::web
