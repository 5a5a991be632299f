// Splitting the statistics URL with WinINet's InternetCrackUrlW: only for a Windows build made
// without uriparser's sources (scripts/install-windows-deps.sh could not fetch them). Every other
// build splits URLs with the shared rule of platform/Url.cpp.
#include "platform/Internet.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <wininet.h>

namespace platform {

std::optional<UrlParts> ParseUrl(const std::string& url) {
    const std::wstring wide = Utf8ToWideText(url);
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null buffers: the answer points into `wide`.
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (wide.empty() || !InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return std::nullopt;

    UrlParts result;
    result.scheme = parts.nScheme == INTERNET_SCHEME_HTTP    ? UrlScheme::Http
                    : parts.nScheme == INTERNET_SCHEME_HTTPS ? UrlScheme::Https
                                                             : UrlScheme::Other;
    result.host = WideToUtf8Text(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
    // An IPv6 address keeps (or gets) its brackets; a host with a stray bracket is no host.
    if (result.host.find(':') != std::string::npos && result.host.front() != '[') result.host = "[" + result.host + "]";
    const bool bracketed = result.host.front() == '[';
    if (bracketed != (result.host.back() == ']') || (!bracketed && result.host.find_first_of("[]") != std::string::npos))
        return std::nullopt;
    result.port = result.scheme == UrlScheme::Other ? 0 : static_cast<uint16_t>(parts.nPort);
    std::wstring object;
    if (parts.lpszUrlPath != nullptr) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (object.empty()) object = L"/";
    if (parts.lpszExtraInfo != nullptr) {
        // The query belongs to the object; a fragment is the client's alone.
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        extra = extra.substr(0, extra.find(L'#'));
        object += extra;
    }
    result.object = WideToUtf8Text(object);
    return result;
}

}  // namespace platform
