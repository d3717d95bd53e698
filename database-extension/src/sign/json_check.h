// The JSON-service check of a request's signatures: reads on the calling
// thread, one request per signature on a pool of workers, writes after they
// have ended.
#pragma once

#include <string>

#include "text/encoding.h"
#include "sign/cert_service.h"

// 0 when every statement ran; otherwise the joined failures end the call as
// a server error. A null address is empty.
int xp_checkdigt02_inner(const std::string& rid, const char* address, int debugMode, int dataType, int timeoutSeconds,
                         Encoding encoding, const ServiceTls& tls);
