// The JSON-service check of a request's signatures: reads on the calling
// thread, one request per signature on a pool of workers, writes after they
// have ended.
#pragma once

#include <string>

#include "sign/cert_service.h"

// 0 when every statement ran; otherwise the joined failures end the call as
// a server error. The address is UTF-8; the texts of the signatures and the
// service parameters go to the service as UTF-8, and what its replies write
// is stored as database text (text/database_text.h), or message 8 in ERROR
// where the database cannot hold it.
int xp_checkdigt02_inner(const std::string& rid, const std::string& address, int debugMode, int dataType,
                         int timeoutSeconds, const ServiceTls& tls);
