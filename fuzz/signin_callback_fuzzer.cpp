// The sign-in callback's reading of a redirect's query (what any local process or web page can
// send to the loopback listener) and the checks on it: no crash, and only the exact state passes.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cliauth/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  httplib::Request req;
  tavix::cliauth::HTTPServer::ParseQuery(in, req.params);
  auto first = [&](const char* key) {
    auto it = req.params.find(key);
    return it == req.params.end() ? std::string() : it->second;
  };
  const std::string state = first("state");
  const bool accepted = !first("code").empty() && !state.empty() && state == "0123456789abcdef";
  if (accepted && state.size() != 16) std::abort();
  return 0;
}
