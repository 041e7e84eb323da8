/*
 * Supplies the endpoint defaults kept out of line.
 */
#include "relaysession/endpoint.h"

#include "clilog/clilog.h"

namespace tavix::relaysession {

// Defined here to give the vtable one home.
Endpoint::~Endpoint() = default;

void Endpoint::onRegisterRejected(std::string_view reason) {
  (void)reason;
  clilog::Print("ERROR: Check your -api-key and -session flags");
}

}  // namespace tavix::relaysession
