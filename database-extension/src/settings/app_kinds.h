// Client kinds of the application, told apart by the beginning of the
// application name (lower case, before "__" and the requested work mask).
// No prefix of one kind begins another's; service kinds are tested first,
// then the classic, web and desktop families.
#pragma once

#include <array>
#include <string_view>

namespace app_kinds {

// Service and automation clients (the first is the business-process server):
// answered at once, never pooled.
inline constexpr std::array<std::string_view, 3> kServicePrefixes = {"bpms_", "svc_", "auto_"};
inline constexpr std::array<std::string_view, 3> kServiceNames = {"scheduler", "replicator", "monitor"};

// The application's own classic client, refused by the login bookkeeping.
inline constexpr std::string_view kClassicPrefix = "cl";

// The web family: three clients sharing the family's two-letter prefix.
inline constexpr std::string_view kWebFamilyPrefix = "wb";
inline constexpr std::array<std::string_view, 3> kWebPrefixes = {"wb_portal", "wb_cabinet", "wb_mobile"};
inline constexpr std::string_view kWebFamilyName = "web";

inline constexpr std::string_view kDesktopPrefix = "dk";
inline constexpr std::string_view kDesktopFamilyName = "desktop";

enum class Family { Service, Classic, Web, Desktop, Other };

inline bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

inline bool isService(std::string_view appName)
{
    for (std::string_view p : kServicePrefixes)
        if (startsWith(appName, p))
            return true;
    for (std::string_view n : kServiceNames)
        if (appName == n)
            return true;
    return false;
}

inline Family familyOf(std::string_view appName)
{
    if (isService(appName))
        return Family::Service;
    if (startsWith(appName, kClassicPrefix))
        return Family::Classic;
    for (std::string_view p : kWebPrefixes)
        if (startsWith(appName, p))
            return Family::Web;
    if (startsWith(appName, kDesktopPrefix))
        return Family::Desktop;
    return Family::Other;
}

// " (<family name>)" for the host name of a client that gave its own address.
inline std::string_view hostSuffixFamily(std::string_view appName)
{
    if (startsWith(appName, kWebFamilyPrefix))
        return kWebFamilyName;
    if (startsWith(appName, kDesktopPrefix))
        return kDesktopFamilyName;
    return {};
}

} // namespace app_kinds
