// How the service client's requests travel: TLS, redirects, connection reuse
// and use from several threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "DirectClient.h"
#include "HttpTestServer.h"
#include "TestCertificates.h"
#include "vumo/VumoAPI.h"

namespace vumo {
namespace {

using test::HttpTestServer;
using APIError = VumoAPI::APIError;

constexpr const char* agent = "VumoApp/mac";

// The reference points into the argument, so callers pass the error of a named result that
// outlives it. An error of another kind makes std::get throw std::bad_variant_access, which fails
// the test.
const APIError& apiError(const VumoAPI::Error& error) { return std::get<APIError>(error); }

using test::Certificates;

// The certificates are made once for the suite and shared through a static pointer, since gtest
// builds a new fixture object for each test. serve() and client() dereference that pointer, so
// they work only between the suite's set-up and tear-down.
class VumoAPITLS : public testing::Test {
 protected:
  static void SetUpTestSuite() { certificates = new Certificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }

  // The certificate is a base name: "good" loads good.crt and its key good.key.
  static std::unique_ptr<HttpTestServer> serve(const std::string& certificate,
                                               HttpTestServer::Handler handler = nullptr) {
    auto server = std::make_unique<httplib::SSLServer>(certificates->path(certificate + ".crt").c_str(),
                                                       certificates->path(certificate + ".key").c_str());
    // The SSLServer constructor reports a bad certificate or key only through is_valid(). An
    // ASSERT needs a function returning void, so this helper throws instead, and gtest turns the
    // exception into a failure.
    if (!server->is_valid()) {
      throw std::runtime_error("TLS server did not start");
    }
    return std::make_unique<HttpTestServer>(std::move(handler), std::move(server));
  }

  // Returned by value, so a test may alter its own client's transport before the first request, as
  // the refusal test does by clearing caFile.
  static VumoAPI client(const HttpTestServer& server) {
    VumoAPI api = test::directClient(server.origin("https"), "tok", agent);
    api.transport.caFile = certificates->caFile();
    return api;
  }

  static Certificates* certificates;
};

Certificates* VumoAPITLS::certificates = nullptr;

TEST_F(VumoAPITLS, TalksToAServerItsCAVouchesFor) {
  const auto server = serve("good");
  const auto body = client(*server).post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  ASSERT_TRUE(body.has_value()) << errorDescription(body.error());
  const auto requests = server->requests();
  // Fatal, because requests[0] below would read past the end of an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST_F(VumoAPITLS, RefusesCertificatesItCannotVerify) {
  struct Case {
    std::string certificate;
    bool useTestCA;
  };
  // The first two cases keep the test CA and must still be refused. The third serves the
  // certificate that TalksToAServerItsCAVouchesFor accepts, so there the missing CA file alone
  // causes the refusal.
  for (const auto& c : {Case{"othername", true}, Case{"unknownca", true}, Case{"good", false}}) {
    const auto server = serve(c.certificate);
    auto api = client(*server);
    if (!c.useTestCA) {
      api.transport.caFile.clear();  // the system's CAs do not know the test CA
    }
    const auto result = api.post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
    ASSERT_FALSE(result.has_value()) << c.certificate;
    EXPECT_EQ(apiError(result.error()), APIError::network("certificado do servidor não confiável"))
        << c.certificate;
    EXPECT_TRUE(server->requests().empty()) << "the request must not reach an unverified server";
  }
}

TEST_F(VumoAPITLS, ThirtyRequestsShareOneConnection) {
  const auto server = serve("good");
  const auto api = client(*server);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(api.post("api/usage", {{"day", i}}, VumoAPI::Auth::bearer).has_value()) << i;
  }
  // The request count gives the connection count its meaning: one connection counts as reuse only
  // if all 30 requests arrived.
  EXPECT_EQ(server->requests().size(), 30u);
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(VumoAPITLS, NeverFollowsARedirectDownToPlainHTTP) {
  // Declared before the TLS server, whose handler holds a reference to it, so it is destroyed
  // after that server.
  HttpTestServer plain;
  const auto server = serve("good", [&](const httplib::Request&, httplib::Response& response) {
    // A 307 keeps method and body and is followed within the origin, so what stops it here is the
    // target and not the status.
    response.status = 307;
    response.set_header("Location", plain.origin() + "/api/usage");
  });
  const auto result = client(*server).post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  ASSERT_FALSE(result.has_value());
  // The handler sets no content, hence the empty text in the error.
  EXPECT_EQ(apiError(result.error()), APIError::server(307, ""));
  EXPECT_TRUE(plain.requests().empty());
}

// --- redirects ---------------------------------------------------------------------

struct RedirectCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int status;
  bool otherHost;  // another port: another origin, never followed
  bool followed;   // with the same method and body
  // gtest finds this by argument-dependent lookup and prints the case's name on failure instead of
  // its raw bytes.
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

class Redirect : public testing::TestWithParam<RedirectCase> {};

// An upload is followed only within the service's origin, and only where the
// redirect keeps the method and body: a 301, 302 or 303 would turn it into a
// GET, whose 2xx says nothing about the upload.
TEST_P(Redirect, AnUploadFollowsOnlyWithItsBodyWithinTheOrigin) {
  const auto& c = GetParam();
  HttpTestServer other;
  HttpTestServer service;
  // Set after construction because the handler needs the origin of the very server it runs on.
  service.setHandler([&](const httplib::Request& request, httplib::Response& response) {
    // The landing page must answer with a success: redirecting it too would send a followed upload
    // round in a loop.
    if (request.path == "/landing") {
      response.set_content("{}", "application/json");
      return;
    }
    response.status = c.status;
    response.set_header("Location", (c.otherHost ? other.origin() : service.origin()) + "/landing");
    response.set_content("moved", "text/plain");
  });
  // The other host would accept the upload, so a redirect wrongly followed there shows up as a
  // recorded request and as a success.
  other.setHandler(HttpTestServer::ok("{}"));

  const auto body = test::directClient(service.origin(), "secret-token", agent)
                        .post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);

  // Checked ahead of the branch, so it holds for followed and refused cases alike.
  EXPECT_TRUE(other.requests().empty());
  if (!c.followed) {
    // The redirect itself is the answer.
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(apiError(body.error()), APIError::server(c.status, "moved"));
    EXPECT_EQ(service.requests().size(), 1u);
    return;
  }
  ASSERT_TRUE(body.has_value()) << errorDescription(body.error());
  const auto landed = service.requests();
  // The original upload, then the one to /landing.
  ASSERT_EQ(landed.size(), 2u);
  const auto& final = landed.back();
  EXPECT_EQ(final.path, "/landing");
  EXPECT_EQ(final.method, "POST");
  EXPECT_EQ(final.body, R"({"a":1})");
  EXPECT_EQ(final.header("Content-Type"), "application/json");
  EXPECT_TRUE(final.has("Authorization"));
  EXPECT_EQ(final.header("User-Agent"), agent);
}

// None of the four cases to the other host is followed; of the five within the origin, only 307
// and 308 are.
INSTANTIATE_TEST_SUITE_P(Cases, Redirect,
                         testing::Values(RedirectCase{"TemporaryToOtherHost", 307, true, false},
                                         RedirectCase{"PermanentToOtherHost", 308, true, false},
                                         RedirectCase{"FoundToOtherHost", 302, true, false},
                                         RedirectCase{"SeeOtherToOtherHost", 303, true, false},
                                         RedirectCase{"MovedSameOrigin", 301, false, false},
                                         RedirectCase{"FoundSameOrigin", 302, false, false},
                                         RedirectCase{"SeeOtherSameOrigin", 303, false, false},
                                         RedirectCase{"TemporarySameOrigin", 307, false, true},
                                         RedirectCase{"PermanentSameOrigin", 308, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read without a body follows a 302 within the origin, up to a limit.
TEST(VumoAPIRedirect, StopsAfterFive) {
  HttpTestServer service;
  // Each path gets the same redirect, /again included, so only the client's own limit ends the
  // chain. The Location is relative here, while the cases above send a full URL.
  service.setHandler([&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/again");
  });
  const auto summary = test::directClient(service.origin(), "t", agent).whoAmI();
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), APIError::network("redirecionamentos demais"));
  EXPECT_EQ(service.requests().size(), 6u);  // the request and five redirects
}

// --- sharing the client ------------------------------------------------------------

TEST(VumoAPIConnections, ThirtySequentialUploadsUseOneConnection) {
  HttpTestServer service;
  const VumoAPI api = test::directClient(service.origin(), "t", agent);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(api.post("api/usage", {{"day", i}}, VumoAPI::Auth::bearer).has_value()) << i;
  }
  ASSERT_EQ(service.requests().size(), 30u);
  EXPECT_EQ(service.connectionCount(), 1u);
}

TEST(VumoAPIConnections, CopiesOnManyThreadsWorkSideBySide) {
  HttpTestServer service;
  const VumoAPI api = test::directClient(service.origin(), "t", agent);
  constexpr int threads = 4;
  constexpr int each = 10;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // Each worker owns a copy of the client, and t is copied because the loop goes on changing it.
    // The counter is shared by reference, which holds because it outlives the joins below.
    workers.emplace_back([api, t, &succeeded] {
      for (int i = 0; i < each; ++i) {
        const auto posted = api.post("api/usage", {{"thread", t}, {"i", i}}, VumoAPI::Auth::bearer);
        const auto summary = api.whoAmI();
        // Workers only count, and the main thread judges the total: a fatal assertion here would
        // merely leave the lambda, not the test.
        if (posted && summary) {
          ++succeeded;
        }
      }
    });
  }
  // Joining comes before the checks so that the totals are final; destroying a thread still
  // joinable would also terminate the program.
  for (auto& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(succeeded, threads * each);
  // Each round posts once and reads once: 2 * 4 * 10 = 80 requests.
  EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(2 * threads * each));
  // An upper bound, as copies may share connections: 80 requests over at most 4 connections.
  EXPECT_LE(service.connectionCount(), static_cast<std::size_t>(threads));
}

}  // namespace
}  // namespace vumo
