// Which way each request goes when a proxy resolver names the proxies (the
// network helper asks libproxy): the first proxy that answers, none for
// "direct://" or for loopback, the token only inside the tunnel, and a proxy
// that refuses named by its host alone.

#include <gtest/gtest.h>

#include "ConnectProxy.h"
#include "HttpTestServer.h"
#include "TestCertificates.h"
#include "vumo/CurlChannel.h"

namespace vumo {
namespace {

using test::ConnectProxy;
using test::HttpTestServer;

constexpr const char* serviceHost = "vumo.proxied.test";

// Each answer closes its connection, so that every request opens a tunnel of
// its own (curl keeps tunnels, as it keeps connections) and the proxy sees it.
void answerOnce(const httplib::Request&, httplib::Response& response) {
  response.set_header("Connection", "close");
  response.set_content("{}", "application/json");
}

struct Rig {
  test::Certificates certificates;
  HttpTestServer tls{answerOnce,
                     std::make_unique<httplib::SSLServer>(certificates.path("proxied.crt").c_str(),
                                                          certificates.path("proxied.key").c_str())};
  HttpTestServer plain;
  std::string target = std::string(serviceHost) + ":" + std::to_string(tls.port());
  ConnectProxy proxy{{{target, tls.port()}}};
  int closedPort = ConnectProxy().port();  // listened on, then closed again

  std::string proxyURL() const { return "http://127.0.0.1:" + std::to_string(proxy.port()); }
  std::string closedURL() const { return "http://127.0.0.1:" + std::to_string(closedPort); }

  http::Exchange exchange(const std::string& url) const {
    http::Exchange exchange;
    exchange.method = "POST";
    exchange.url = url;
    exchange.body = "{}";
    exchange.headers = {{"Authorization", "Bearer tok-segredo"}};
    exchange.caFile = certificates.caFile();
    exchange.idleTimeout = std::chrono::seconds(5);
    return exchange;
  }
  std::string serviceURL() const { return "https://" + target + "/api/usage"; }
};

TEST(CurlChannelProxies, EachRequestTakesTheFirstProxyThatAnswers) {
  Rig rig;
  const struct {
    const char* name;
    std::vector<std::string> proxies;
    bool throughTheProxy;
  } cases[] = {
      {"the one proxy", {rig.proxyURL()}, true},
      {"one that cannot be reached, then one that answers", {rig.closedURL(), rig.proxyURL()}, true},
      {"a kind curl does not speak is passed over", {"gopher://127.0.0.1:1", rig.proxyURL()}, true},
      {"with a login in the address",
       {"http://ana:senha-do-proxy@127.0.0.1:" + std::to_string(rig.proxy.port())},
       true},
      {"direct:// is none", {"direct://", rig.proxyURL()}, false},
      {"no answer is none", {}, false},
  };
  for (const auto& c : cases) {
    http::CurlChannel channel([&](const std::string& url) {
      EXPECT_EQ(url, rig.serviceURL()) << c.name;
      return c.proxies;
    });
    const std::size_t before = rig.proxy.targets().size();
    const http::Outcome outcome = channel.perform(rig.exchange(rig.serviceURL()));
    const auto targets = rig.proxy.targets();
    if (c.throughTheProxy) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().text;
      EXPECT_EQ(outcome->status, 200) << c.name;
      ASSERT_EQ(targets.size(), before + 1) << c.name;
      EXPECT_EQ(targets.back(), rig.target) << c.name;
    } else {
      // Only the proxy knows the service's name: a direct request cannot find it.
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error().text, "servidor não encontrado") << c.name;
      EXPECT_EQ(targets.size(), before) << c.name;
    }
  }
  EXPECT_EQ(rig.tls.requests().size(), 4u);
  for (const auto& request : rig.tls.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-segredo");
  }
  // What the proxy saw of each request: where to, never the token.
  for (const std::string& head : rig.proxy.heads()) {
    EXPECT_EQ(head.find("tok-segredo"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
  }
}

// Loopback addresses never go through a proxy, whatever the resolver says.
TEST(CurlChannelProxies, LoopbackNeverGoesThroughAProxy) {
  Rig rig;
  http::CurlChannel channel([&](const std::string&) { return std::vector<std::string>{rig.proxyURL()}; });
  const std::string port = std::to_string(rig.plain.port());
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/api/usage", "http://localhost:" + port + "/x"}) {
    const http::Outcome outcome = channel.perform(rig.exchange(url));
    ASSERT_TRUE(outcome.has_value()) << url << ": " << outcome.error().text;
    EXPECT_EQ(outcome->status, 200) << url;
  }
  EXPECT_EQ(rig.plain.requests().size(), 2u);
  EXPECT_TRUE(rig.proxy.targets().empty());
}

// A 407, or a CONNECT the proxy will not open, is the proxy's refusal, said
// with its host and never its login; a proxy that cannot be reached at all
// is said as such.
TEST(CurlChannelProxies, AProxyThatRefusesIsNamedByItsHost) {
  Rig rig;
  const std::string withLogin = "http://ana:senha-do-proxy@127.0.0.1:" + std::to_string(rig.proxy.port());
  const struct {
    const char* name;
    bool refusing;
    std::string url;
    std::vector<std::string> proxies;
    http::Failure failure;
  } cases[] = {
      {"407", true, rig.serviceURL(), {withLogin}, {"o proxy 127.0.0.1 recusou a conexão", "127.0.0.1"}},
      {"a CONNECT to a host it cannot reach",
       false,
       "https://elsewhere.test/api/usage",
       {rig.proxyURL()},
       {"o proxy 127.0.0.1 recusou a conexão", "127.0.0.1"}},
      {"nothing listens",
       false,
       rig.serviceURL(),
       {rig.closedURL()},
       {"não foi possível conectar ao proxy 127.0.0.1", std::nullopt}},
  };
  for (const auto& c : cases) {
    rig.proxy.setRefusing(c.refusing);
    http::CurlChannel channel([&](const std::string&) { return c.proxies; });
    const http::Outcome outcome = channel.perform(rig.exchange(c.url));
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error(), c.failure) << c.name << ": " << outcome.error().text;
  }
  EXPECT_TRUE(rig.tls.requests().empty());
}

}  // namespace
}  // namespace vumo
