// The fake content service's launcher (content_peer_launcher.h) with its
// request log read back. The log lines are parsed with cpprest, so programs
// that include this link cpprest.
#pragma once
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <cpprest/json.h>

#include "content_peer_launcher.h"

namespace vyxtest {

// One request as the content service logged it.
struct ContentRequest {
  double time = 0;  // seconds, the peer's clock
  int port = 0;
  std::string method, path, host, authorization, contentType, body;
  int status = 0;
};

class ContentPeer : public ContentPeerLauncher {
 public:
  // Every request logged (of `method` only, when one is given), in order.
  std::vector<ContentRequest> Requests(const std::string& method = {}) const {
    std::vector<ContentRequest> out;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);) {
      const auto v = web::json::value::parse(line);
      ContentRequest r;
      r.method = v.at("method").as_string();
      if (!method.empty() && r.method != method) continue;
      r.time = v.at("time").as_double();
      r.port = v.at("port").as_integer();
      r.path = v.at("path").as_string();
      r.status = v.at("status").as_integer();
      r.body = v.at("body").as_string();
      const auto& h = v.at("headers");
      if (h.has_field("host")) r.host = h.at("host").as_string();
      if (h.has_field("authorization")) r.authorization = h.at("authorization").as_string();
      if (h.has_field("content-type")) r.contentType = h.at("content-type").as_string();
      out.push_back(std::move(r));
    }
    return out;
  }

  // The path of every GET logged, and its authorization header (empty where
  // there was none) when asked.
  std::vector<std::string> Gets(std::vector<std::string>* authorizations = nullptr) const {
    std::vector<std::string> out;
    for (const ContentRequest& r : Requests("GET")) {
      out.push_back(r.path);
      if (authorizations) authorizations->push_back(r.authorization);
    }
    return out;
  }
};

}  // namespace vyxtest
