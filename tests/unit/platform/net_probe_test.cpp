/*
 * Checks the two halves of a connectivity probe: turning a URL or bare host text into a host and
 * port, and connecting to that endpoint over TCP. Parsing is covered by a table of accepted and
 * refused texts. Connecting is tried against a loopback listener that the test opens and closes
 * itself, so one URL is seen to succeed and then to fail.
 */
#include "platform/net_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

using platform::net::ParseUrlEndpoint;
using platform::net::ProbeConnectivity;
using platform::net::UrlEndpoint;

TEST(NetProbe, UrlEndpoints) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // An explicit port wins over the scheme; without one, https gives 443 while http and ftp give
  // 80. User info and the brackets of an IPv6 address do not become part of the host. An empty
  // port, 0, 65536 and 12a are refused.
  const Case cases[] = {
      {"https://www.example.test/", true, "www.example.test", 443},
      {"HTTPS://www.example.test", true, "www.example.test", 443},
      {"http://www.example.test/path?q=1", true, "www.example.test", 80},
      {"https://content.example.test:8443/x", true, "content.example.test", 8443},
      {"127.0.0.1:9", true, "127.0.0.1", 9},
      {"  http://h:1  ", true, "h", 1},
      {"https://user:pw@h.example.test:444/", true, "h.example.test", 444},
      {"http://[::1]:8080/", true, "::1", 8080},
      {"https://[::1]", true, "::1", 443},
      {"ftp://files.example.test", true, "files.example.test", 80},
      {"https://", false, "", 0},
      {"https://:443/", false, "", 0},
      {"https://h:/", false, "", 0},
      {"https://h:0/", false, "", 0},
      {"https://h:65536/", false, "", 0},
      {"https://h:12a/", false, "", 0},
      {"http://[::1/", false, "", 0},
      {"http://[::1]x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlEndpoint endpoint;
    ASSERT_EQ(ParseUrlEndpoint(c.url, endpoint), c.ok);
    // The empty host and port 0 in the refused rows are fillers, not expected output.
    if (!c.ok) continue;
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
  }
}

// A listening socket on an ephemeral loopback port; closed again on Close().
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // Binding to port 0 lets the kernel pick a free port; getsockname reports it in network byte
    // order.
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 the destructor skips a descriptor already closed, whose number may have been reused
    // since.
    fd_ = -1;
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(NetProbe, ConnectsOnlyWhereSomeoneListens) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  // Nobody calls accept: the kernel completes the handshake from the listen backlog, which is
  // enough for a connect.
  EXPECT_TRUE(ProbeConnectivity(url));
  EXPECT_TRUE(ProbeConnectivity("http://localhost:" + std::to_string(listener.Port())));
  listener.Close();
  EXPECT_FALSE(ProbeConnectivity(url));
}

TEST(NetProbe, EmptySettingMeansNoProbeAndBadUrlsFail) {
  EXPECT_TRUE(ProbeConnectivity(""));
  EXPECT_TRUE(ProbeConnectivity("0"));
  EXPECT_TRUE(ProbeConnectivity("  "));
  EXPECT_FALSE(ProbeConnectivity("https://"));
  EXPECT_FALSE(ProbeConnectivity("http://h:99999/"));
  // The .invalid domain is reserved and does not resolve, so this fails at the name lookup, not in
  // the parser.
  EXPECT_FALSE(ProbeConnectivity("http://no-such-host.invalid/"));
}

}  // namespace
