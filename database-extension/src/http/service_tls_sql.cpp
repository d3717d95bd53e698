/*
 * Builds a service call's TLS settings from the extension's configuration keys, each replaceable
 * by a non-NULL argument, and takes the CA file from a server setting.
 */
#include "http/service_tls_sql.h"

#include "frame/DBAdapter.h"
#include "settings/ExtensionConfig.h"

ServiceTls readServiceTls(std::optional<int32_t> verifyHost, std::optional<int32_t> checkRevoked,
                          std::optional<int32_t> verifyPeer)
{
    const std::string hostKey = extensionConfig.ReadConfigParam("VerifyHost");
    const std::string revokedKey = extensionConfig.ReadConfigParam("CheckRevoked");
    const std::string peerKey = extensionConfig.ReadConfigParam("VerifyPeer");
    ServiceTls tls;
    tls.verifyHost = switchOn(hostKey, verifyHost);
    tls.checkRevoked = switchOn(revokedKey, checkRevoked);
    tls.verifyPeer = switchOn(peerKey, verifyPeer);
    // An empty setting leaves caFile empty, which httpPerform reads as keeping the client's
    // default.
    tls.caFile = DBAdapter::GetSetting("zv.ca_certs_file");
    return tls;
}
