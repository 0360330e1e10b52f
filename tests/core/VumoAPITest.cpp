#include "vumo/VumoAPI.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../core/src/HttpClient.h"
#include "DirectClient.h"
#include "FakeChannel.h"
#include "HttpTestServer.h"
#include "vumo/Config.h"
#include "vumo/DayReport.h"

namespace vumo {
namespace {

using test::FakeChannel;
using test::fakeClient;
using test::HttpTestServer;
using test::RawTestServer;
using APIError = VumoAPI::APIError;
using User = VumoAPI::User;

constexpr const char* agent = "VumoApp/mac";

VumoAPI client(const std::string& base, std::optional<std::string> token) {
  return test::directClient(base, std::move(token), agent);
}

const APIError& apiError(const VumoAPI::Error& error) { return std::get<APIError>(error); }

// --- request shape -------------------------------------------------------

struct PostShapeCase {
  const char* name;
  std::string baseSuffix;  // appended to the server's origin
  std::optional<std::string> token;
  VumoAPI::Auth auth;
  std::string expectedPath;
  std::optional<std::string> expectedAuthorization;
  friend void PrintTo(const PostShapeCase& c, std::ostream* os) { *os << c.name; }
};

class PostShape : public testing::TestWithParam<PostShapeCase> {};

TEST_P(PostShape, SendsOneJSONPostWithTheAgentsHeaders) {
  const auto& c = GetParam();
  HttpTestServer server;
  const nlohmann::json document = {{"date", "2026-12-30"},
                                   {"apps", {{{"name", "Mensagens"}, {"seconds", 60}}}}};

  const auto body = client(server.origin() + c.baseSuffix, c.token).post("api/usage", document, c.auth);

  ASSERT_TRUE(body.has_value()) << errorDescription(body.error());
  EXPECT_EQ(*body, "{}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, c.expectedPath);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.count("User-Agent"), 1u);
  EXPECT_EQ(request.header("User-Agent"), agent);
  EXPECT_EQ(request.body, document.dump());  // compact
  if (c.expectedAuthorization) {
    EXPECT_EQ(request.count("Authorization"), 1u);
    EXPECT_EQ(request.header("Authorization"), *c.expectedAuthorization);
  } else {
    EXPECT_FALSE(request.has("Authorization"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostShape,
    testing::Values(
        PostShapeCase{"TokenAndAuth", "", "tok-123", VumoAPI::Auth::bearer, "/api/usage", "Bearer tok-123"},
        PostShapeCase{"TrailingSlash", "/", "tok-123", VumoAPI::Auth::bearer, "/api/usage", "Bearer tok-123"},
        PostShapeCase{"BaseWithPath", "/vumo/", "t", VumoAPI::Auth::bearer, "/vumo/api/usage", "Bearer t"},
        // A parsing server trims the header's trailing space; the wire check is below.
        PostShapeCase{"EmptyTokenStillSent", "", "", VumoAPI::Auth::bearer, "/api/usage", "Bearer"},
        PostShapeCase{"NoToken", "", std::nullopt, VumoAPI::Auth::bearer, "/api/usage", std::nullopt},
        PostShapeCase{"AuthOffKeepsTokenHome", "/", "tok-123", VumoAPI::Auth::none, "/api/usage",
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of the agent's own header lines among themselves, as they go on the wire.
std::vector<std::string> ownHeaderNames(const std::string& rawRequest) {
  std::vector<std::string> names;
  std::size_t at = rawRequest.find("\r\n");
  while (at != std::string::npos && at + 2 < rawRequest.size()) {
    const std::size_t end = rawRequest.find("\r\n", at + 2);
    const std::string line = rawRequest.substr(at + 2, end - at - 2);
    if (line.empty()) {
      break;
    }
    const std::string name = line.substr(0, line.find(':'));
    if (name == "Content-Type" || name == "User-Agent" || name == "Authorization") {
      names.push_back(name);
    }
    at = end;
  }
  return names;
}

TEST(VumoAPIHeaders, KeepTheirOrderOnTheWire) {
  std::mutex mutex;
  std::vector<std::string> seen;
  RawTestServer server([&](int fd, const std::atomic<bool>& stopping) {
    for (;;) {
      const std::string request = RawTestServer::readRequest(fd, stopping);
      if (request.empty()) {
        return;
      }
      {
        std::lock_guard lock(mutex);
        seen.push_back(request);
      }
      RawTestServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    }
  });
  const auto api = client(server.origin(), "tok");

  ASSERT_TRUE(api.post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer).has_value());
  ASSERT_TRUE(api.whoAmI().has_value());

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "POST /api/usage HTTP/1.1");
  EXPECT_EQ(ownHeaderNames(seen[0]),
            (std::vector<std::string>{"Content-Type", "User-Agent", "Authorization"}));
  EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), "GET /api/mobile/summary HTTP/1.1");
  EXPECT_EQ(ownHeaderNames(seen[1]), (std::vector<std::string>{"User-Agent", "Authorization"}));
  // No 100-continue round trip before the body.
  EXPECT_EQ(seen[0].find("Expect:"), std::string::npos);
}

TEST(VumoAPIHeaders, EmptyValuesAreStillSent) {
  std::mutex mutex;
  std::string seen;
  RawTestServer server([&](int fd, const std::atomic<bool>& stopping) {
    const std::string request = RawTestServer::readRequest(fd, stopping);
    {
      std::lock_guard lock(mutex);
      seen = request;
    }
    RawTestServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  });
  ASSERT_TRUE(test::directClient(server.origin(), "", "").whoAmI().has_value());
  std::lock_guard lock(mutex);
  EXPECT_NE(seen.find("\r\nUser-Agent:\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << seen;
}

TEST(VumoAPIWhoAmI, IsAGetWithoutBodyOrContentType) {
  for (const std::optional<std::string>& token :
       {std::optional<std::string>("tok"), std::optional<std::string>()}) {
    HttpTestServer server(HttpTestServer::ok(R"({"user":{"name":"Ana"}})"));
    const auto summary = client(server.origin() + "/", token).whoAmI();
    ASSERT_TRUE(summary.has_value()) << summary.error().errorDescription();
    EXPECT_EQ(*summary, (User{"Ana", std::nullopt}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/mobile/summary");
    EXPECT_FALSE(requests[0].has("Content-Type"));
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("User-Agent"), agent);
    EXPECT_EQ(requests[0].has("Authorization"), token.has_value());
    if (token) {
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    }
  }
}

TEST(VumoAPISignIn, PostsTheCredentialsUnalteredAndNeverTheToken) {
  HttpTestServer server(HttpTestServer::ok(R"({"token":"new"})"));
  const std::string email = " Ana.Souza@Exemplo.com.br ";
  const std::string password = "sé\"nha\\ 1";

  const auto session = client(server.origin(), "old").signIn(email, password);

  ASSERT_TRUE(session.has_value()) << errorDescription(session.error());
  EXPECT_EQ(session->token, "new");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/mobile/session");
  EXPECT_FALSE(requests[0].has("Authorization"));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto sent = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(sent, (nlohmann::json{{"email", email}, {"password", password}}));
}

TEST(VumoAPIPost, ABodyTheJSONWriterRefusesIsNeverSent) {
  HttpTestServer server;
  const auto result =
      client(server.origin(), "tok").post("api/usage", {{"name", "caf\xC3"}}, VumoAPI::Auth::bearer);
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<VumoAPI::CodingError>(result.error()));
  EXPECT_EQ(errorDescription(result.error()),
            "Não foi possível gravar os dados porque não estão no formato correto.");
  EXPECT_TRUE(server.requests().empty());
}

TEST(VumoAPISend, RefusesToSendTheTokenInTheClearToAnotherMachine) {
  // Nothing listens there: the refusal must come before any connection.
  const auto result =
      client("http://vumo.example", "tok").post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(apiError(result.error()), APIError::network("o endereço do serviço não usa HTTPS"));
  EXPECT_EQ(errorDescription(result.error()),
            "Sem conexão com o Vumo (o endereço do serviço não usa HTTPS).");
}

TEST(VumoAPISend, RefusesToSendThePasswordInTheClearToAnotherMachine) {
  const auto session = client("http://vumo.example", std::nullopt).signIn("a@b.c", "pw");
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(apiError(session.error()), APIError::network("o endereço do serviço não usa HTTPS"));
}

TEST(VumoAPISend, RefusesHeaderTextThatWouldSplitTheRequest) {
  HttpTestServer server;
  const auto result =
      client(server.origin(), "tok\r\nX-Injected: 1").post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(apiError(result.error()), APIError::network("o pedido contém caracteres inválidos"));
  EXPECT_TRUE(server.requests().empty());
}

// --- classification --------------------------------------------------------

struct StatusCase {
  const char* name;
  int status;
  std::string body;
  std::optional<APIError> expected;  // absent: success with the body
  std::string description;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class Classification : public testing::TestWithParam<StatusCase> {};

TEST_P(Classification, TurnsTheStatusIntoDataOrATypedError) {
  const auto& c = GetParam();
  const auto result = fakeClient(FakeChannel::answer(c.status, c.body), "tok")
                          .post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);

  if (!c.expected) {
    ASSERT_TRUE(result.has_value()) << errorDescription(result.error());
    EXPECT_EQ(*result, c.body);
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(apiError(result.error()), *c.expected);
  EXPECT_EQ(errorDescription(result.error()), c.description);
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += unit;
  }
  return text;
}

const std::string longBody = repeated("0123456789", 200);               // 2,000 bytes
const std::string cutCharacter = std::string(299, 'a') + "é" + "tail";  // "é" spans bytes 299 and 300

INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    testing::Values(
        StatusCase{"Ok", 200, R"({"ok":true})", std::nullopt, ""},
        StatusCase{"Created", 201, "created", std::nullopt, ""},
        StatusCase{"NoContent", 204, "", std::nullopt, ""},
        StatusCase{"InvalidCredentials", 401, R"({"error":"invalid_credentials"})",
                   APIError::invalidCredentials(), "E-mail ou senha incorretos."},
        StatusCase{"MarkerInsideText", 401, "xx invalid_credentials\xFF", APIError::invalidCredentials(),
                   "E-mail ou senha incorretos."},
        StatusCase{"Unauthorized", 401, "", APIError::unauthorized(), "Sessão expirada. Entre de novo."},
        StatusCase{"MarkerIsCaseSensitive", 401, "Invalid_Credentials", APIError::unauthorized(),
                   "Sessão expirada. Entre de novo."},
        StatusCase{"TooManyAttempts", 429, "invalid_credentials", APIError::tooManyAttempts(),
                   "Muitas tentativas. Aguarde alguns minutos."},
        StatusCase{"NotFound", 404, "not here", APIError::server(404, "not here"),
                   "O Vumo respondeu com erro 404."},
        StatusCase{"Unprocessable", 422, R"({"error":"bad date"})",
                   APIError::server(422, R"({"error":"bad date"})"), "O Vumo respondeu com erro 422."},
        StatusCase{"ServerErrorExcerpt", 500, longBody, APIError::server(500, longBody.substr(0, 300)),
                   "O Vumo respondeu com erro 500."},
        StatusCase{"ExcerptCutInsideACharacter", 503, cutCharacter,
                   APIError::server(503, std::string(299, 'a') + "\xEF\xBF\xBD"),
                   "O Vumo respondeu com erro 503."},
        StatusCase{"InvalidUTF8Excerpt", 500, "a\xC3(b", APIError::server(500, "a\xEF\xBF\xBD(b"),
                   "O Vumo respondeu com erro 500."},
        StatusCase{"RedirectWithoutLocation", 302, "moved?", APIError::server(302, "moved?"),
                   "O Vumo respondeu com erro 302."}),
    [](const auto& info) { return std::string(info.param.name); });

// A 429 carries the wait the service asked for, typed; the text stays the same.
TEST(VumoAPIThrottling, TooManyAttemptsCarriesTheRetryAfter) {
  struct Case {
    const char* header;  // nullptr: none sent
    std::optional<std::chrono::seconds> expected;
  };
  for (const Case& c : {Case{"120", std::chrono::seconds(120)}, Case{nullptr, std::nullopt},
                        Case{"Wed, 21 Oct 2015 07:28:00 GMT", std::chrono::seconds(0)},  // already past
                        Case{"logo", std::nullopt}}) {
    SCOPED_TRACE(c.header == nullptr ? "none" : c.header);
    const auto retryAfter = c.header == nullptr ? std::nullopt : std::optional<std::string>(c.header);
    const auto result = fakeClient(FakeChannel::answer(429, "", retryAfter), "tok")
                            .post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(apiError(result.error()), APIError::tooManyAttempts(c.expected));
    EXPECT_EQ(errorDescription(result.error()), "Muitas tentativas. Aguarde alguns minutos.");
  }
}

// Retry-After is delay-seconds or an HTTP date in any of its three forms.
TEST(VumoAPIThrottling, RetryAfterValues) {
  // 2026-01-01T12:00:00Z
  const auto now = std::chrono::system_clock::from_time_t(1767268800);
  using std::chrono::seconds;
  const std::vector<std::pair<std::string, std::optional<seconds>>> cases = {
      {"120", seconds(120)},
      {" 7 ", seconds(7)},
      {"0", seconds(0)},
      {"99999999999999999999999", seconds::max()},
      {"Thu, 01 Jan 2026 12:10:00 GMT", seconds(600)},
      {"Thursday, 01-Jan-26 12:10:00 GMT", seconds(600)},
      {"Thu Jan  1 12:10:00 2026", seconds(600)},
      {"Thu, 01 Jan 2026 11:00:00 GMT", seconds(0)},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"logo", std::nullopt},
      {"", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(http::retryAfterDelay(value, now), expected);
  }
}

// Raw answers a real HTTP server would not give.
struct RawCase {
  const char* name;
  std::string answer;  // written after the request arrives; then the connection closes
  APIError expected;
  friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
};

class RawAnswer : public testing::TestWithParam<RawCase> {};

TEST_P(RawAnswer, IsClassifiedAsTheServiceSaysNothingHTTP) {
  const auto& c = GetParam();
  RawTestServer server([&](int fd, const std::atomic<bool>& stopping) {
    if (!RawTestServer::readRequest(fd, stopping).empty()) {
      RawTestServer::writeAll(fd, c.answer);
    }
  });
  const auto result = client(server.origin(), "tok").post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(apiError(result.error()), c.expected) << errorDescription(result.error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawAnswer,
    testing::Values(RawCase{"NotHTTP", "SSH-2.0-OpenSSH_9.2\r\n",
                            APIError::server(0, "SSH-2.0-OpenSSH_9.2\r\n")},
                    RawCase{"BrokenStatusLine", "HTTP/1.1 abc\r\n\r\n", APIError::server(0, "")},
                    RawCase{"ClosedWithoutAnswer", "", APIError::network("a conexão foi interrompida")},
                    RawCase{"ClosedMidBody", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc",
                            APIError::network("a conexão foi interrompida")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VumoAPINetwork, ARefusedConnectionIsANetworkError) {
  std::string origin;
  {
    RawTestServer closed([](int, const std::atomic<bool>&) {});
    origin = closed.origin();
  }
  const auto result = client(origin, "tok").whoAmI();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), APIError::network("não foi possível conectar ao servidor"));
  EXPECT_EQ(result.error().errorDescription(),
            "Sem conexão com o Vumo (não foi possível conectar ao servidor).");
}

TEST(VumoAPINetwork, AConnectionAttemptThatHangsIsBounded) {
  // A listener whose accept queue is full drops new handshakes, so connecting hangs.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  auto api = client("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "tok");
  api.transport.getTimeout = std::chrono::milliseconds(300);
  const auto summary = api.whoAmI();

  for (int fd : fillers) {
    ::close(fd);
  }
  ::close(listener);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), APIError::network("tempo esgotado"));
}

// --- idle time-outs -----------------------------------------------------------

// Answers after the request with a head announcing ten bytes, then one byte per
// `gap`, stopping after `bytes` bytes and holding the connection open.
// Answers each request with a head announcing ten bytes, then one byte per
// `gap`; after `bytes` of them (fewer than ten: a stall) it holds the
// connection open. With `bytes` negative it never answers at all.
RawTestServer::Handler dripFeed(std::chrono::milliseconds gap, int bytes) {
  return [gap, bytes](int fd, const std::atomic<bool>& stopping) {
    while (!RawTestServer::readRequest(fd, stopping).empty()) {
      if (bytes < 0) {
        break;
      }
      RawTestServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
      for (int i = 0; i < bytes && !stopping; ++i) {
        std::this_thread::sleep_for(gap);
        RawTestServer::writeAll(fd, "x");
      }
      if (bytes < 10) {
        break;
      }
    }
    RawTestServer::waitForClose(fd, stopping);
  };
}

struct IdleCase {
  const char* name;
  std::chrono::milliseconds gap;
  int bytes;
  bool succeeds;
  friend void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }
};

class IdleTimeout : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleTimeout, FailsOnlyWhenNothingMovesForTheLimit) {
  const auto& c = GetParam();
  RawTestServer server(dripFeed(c.gap, c.bytes));
  auto api = client(server.origin(), "tok");
  api.transport.postTimeout = std::chrono::milliseconds(500);
  api.transport.getTimeout = std::chrono::milliseconds(500);

  const auto posted = api.post("api/usage", {{"a", 1}}, VumoAPI::Auth::bearer);
  const auto summary = api.whoAmI();

  if (c.succeeds) {
    ASSERT_TRUE(posted.has_value()) << errorDescription(posted.error());
    EXPECT_EQ(*posted, "xxxxxxxxxx");
    EXPECT_TRUE(summary.has_value());
  } else {
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(apiError(posted.error()), APIError::network("tempo esgotado"));
    EXPECT_EQ(errorDescription(posted.error()), "Sem conexão com o Vumo (tempo esgotado).");
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), APIError::network("tempo esgotado"));
  }
}

// The drip takes 1.5 s in all, three times the limit: only an idle timer lets it through.
INSTANTIATE_TEST_SUITE_P(Cases, IdleTimeout,
                         testing::Values(IdleCase{"DripFedBodyKeepsItAlive", std::chrono::milliseconds(150),
                                                  10, true},
                                         IdleCase{"StalledBody", std::chrono::milliseconds(150), 3, false},
                                         IdleCase{"NoAnswerAtAll", std::chrono::milliseconds(0), -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- answer bodies ------------------------------------------------------------

TEST(VumoAPIBodies, ALongAnswerIsReadUpToTheBound) {
  constexpr std::size_t bound = 64 * 1024;
  const std::string exact = R"({"user":{"name":")" + std::string(bound - 20, 'x') + R"("}})";
  const std::string longer = "{\"a\":\"" + std::string(4 * bound, 'x') + "\"}";
  ASSERT_EQ(exact.size(), bound);

  HttpTestServer server;
  auto api = client(server.origin(), "tok");
  api.transport.maxAnswerBytes = bound;

  server.setHandler(HttpTestServer::ok(exact));
  EXPECT_EQ(api.whoAmI().value().value().name->size(), bound - 20);
  EXPECT_EQ(api.post("api/usage", {}, VumoAPI::Auth::bearer).value(), exact);

  server.setHandler(HttpTestServer::ok(longer));
  // The upload was received once its 2xx status arrived; its answer is not needed.
  const auto posted = api.post("api/usage", {}, VumoAPI::Auth::bearer);
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->size(), bound);
  // An answer that must be read in full and cannot be is the service's fault.
  const auto summary = api.whoAmI();
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), APIError::server(200, longer.substr(0, 300)));
  server.setHandler(HttpTestServer::ok(R"({"token":"t","pad":")" + std::string(bound, 'x') + "\"}"));
  const auto session = api.signIn("a@b.c", "pw");
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(apiError(session.error()).kind, APIError::Case::server);

  // A long error body still yields its status and excerpt.
  server.setHandler(HttpTestServer::answer(500, longer));
  EXPECT_EQ(apiError(api.post("api/usage", {}, VumoAPI::Auth::bearer).error()),
            APIError::server(500, longer.substr(0, 300)));
}

TEST(VumoAPIBodies, TheDefaultBoundIsFourMegabytes) {
  EXPECT_EQ(VumoAPI("https://vumo.example", std::nullopt, agent).transport.maxAnswerBytes, 4u * 1024 * 1024);
  const std::string big(5 * 1024 * 1024, ' ');
  HttpTestServer server(HttpTestServer::ok(big));
  const auto posted = client(server.origin(), "tok").post("api/usage", {}, VumoAPI::Auth::bearer);
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->size(), 4u * 1024 * 1024);
}

TEST(VumoAPIUpload, PostsTheDaysDocumentWithTheToken) {
  DayReport report;
  report.date = "2026-12-30";
  report.apps = {{"Mensagens", 120}, {"Safari", 30}};
  report.slots = {{4, {{"Mensagens", 120}}}, {50, {{"Safari", 30}}}};
  HttpTestServer server(HttpTestServer::ok(R"({"ok":true,"received":1})"));
  auto api = client(server.origin(), "tok");
  api.transport.maxAnswerBytes = 1024;

  const auto answer = api.upload(report, "iphone");

  ASSERT_TRUE(answer.has_value()) << errorDescription(answer.error());
  EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}, {"received", 1}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/usage");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), report.payload("iphone"));

  // Once the status is 2xx the day is in; an answer that is no object, or too long, is just {}.
  for (const std::string& body :
       std::vector<std::string>{"[1]", "not json", R"({"a":")" + std::string(2048, 'x') + "\"}"}) {
    server.setHandler(HttpTestServer::ok(body));
    const auto other = api.upload(report, "iphone");
    ASSERT_TRUE(other.has_value()) << body.substr(0, 20);
    EXPECT_EQ(*other, nlohmann::json::object());
  }
  server.setHandler(HttpTestServer::answer(422, R"({"error":"invalid_document"})"));
  const auto refused = api.upload(report, "iphone");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(apiError(refused.error()), APIError::server(422, R"({"error":"invalid_document"})"));
}

// --- decoding ----------------------------------------------------------------

struct SessionCase {
  const char* name;
  std::string body;
  std::optional<VumoAPI::Session> expected;  // absent: a decoding failure
  friend void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }
};

class SessionDecoding : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionDecoding, FollowsTheKeyAndTypeRules) {
  const auto& c = GetParam();
  const auto session = fakeClient(FakeChannel::answer(200, c.body), std::nullopt).signIn("a@b.c", "pw");
  if (c.expected) {
    ASSERT_TRUE(session.has_value()) << errorDescription(session.error());
    EXPECT_EQ(*session, *c.expected);
    return;
  }
  ASSERT_FALSE(session.has_value());
  ASSERT_TRUE(std::holds_alternative<VumoAPI::CodingError>(session.error()));
  EXPECT_EQ(errorDescription(session.error()), "Não foi possível ler a resposta do Vumo.");
}

using Session = VumoAPI::Session;

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionDecoding,
    testing::Values(SessionCase{"OnlyToken", R"({"token":"t"})", Session{"t", std::nullopt}},
                    SessionCase{"FullUser",
                                R"({"token":"t","user":{"name":"Ana","email":"a@b.c","id":7},"x":1})",
                                Session{"t", User{"Ana", "a@b.c"}}},
                    SessionCase{"EmptyUser", R"({"token":"t","user":{}})", Session{"t", User{}}},
                    SessionCase{"NullUser", R"({"user":null,"token":""})", Session{"", std::nullopt}},
                    SessionCase{"NullName", R"({"token":"t","user":{"name":null,"email":"e"}})",
                                Session{"t", User{std::nullopt, "e"}}},
                    SessionCase{"KeysAreExact", R"({"token":"t","user":{"Name":"Ana","e-mail":"e"}})",
                                Session{"t", User{}}},
                    SessionCase{"NoToken", R"({"user":{"name":"Ana"}})", std::nullopt},
                    SessionCase{"TokenNull", R"({"token":null})", std::nullopt},
                    SessionCase{"TokenNumber", R"({"token":42})", std::nullopt},
                    SessionCase{"NameNumber", R"({"token":"t","user":{"name":5}})", std::nullopt},
                    SessionCase{"UserText", R"({"token":"t","user":"Ana"})", std::nullopt},
                    SessionCase{"NotJSON", "<html>ok</html>", std::nullopt},
                    SessionCase{"Empty", "", std::nullopt},
                    SessionCase{"Array", R"([{"token":"t"}])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The summary is read leniently: whatever is not a user object names no
// user, and a field that is not text counts as absent.
TEST(VumoAPIWhoAmI, ReadsTheUserLeniently) {
  const std::pair<std::string, std::optional<User>> cases[] = {
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"3", std::nullopt},
      {"{broken", std::nullopt},
      {"null", std::nullopt},
      {R"({"plan":"free"})", std::nullopt},
      {R"({"user":"Ana"})", std::nullopt},
      {R"({"user":{}})", User{}},
      {R"({"user":{"name":7,"email":"a@x"}})", User{std::nullopt, "a@x"}},
      {R"({"user":{"name":"Ana","email":null}})", User{"Ana", std::nullopt}},
  };
  for (const auto& [body, user] : cases) {
    const auto summary = fakeClient(FakeChannel::answer(200, body), "tok").whoAmI();
    ASSERT_TRUE(summary.has_value()) << body;
    EXPECT_EQ(*summary, user) << body;
  }
}

// Copying a value recurses once per level, so a summary a million levels deep
// would overflow the stack of whoever copies it; such a body is no summary.
TEST(VumoAPIWhoAmI, ABodyNestedTooDeepIsAnEmptySummary) {
  const auto nested = [](std::size_t levels) {
    return R"({"user":{"name":"Ana"},"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const auto summary = fakeClient(FakeChannel::answer(200, nested(1000000)), "tok").whoAmI();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(*summary, std::nullopt);

  // The deepest body kept: the innermost array lies inside 128 containers.
  const auto kept = fakeClient(FakeChannel::answer(200, nested(128)), "tok").whoAmI();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (User{"Ana", std::nullopt}));
  EXPECT_EQ(fakeClient(FakeChannel::answer(200, nested(129)), "tok").whoAmI().value(), std::nullopt);
}

TEST(VumoAPIWhoAmI, WithoutATokenTheServiceDecides) {
  HttpTestServer server(HttpTestServer::answer(401, R"({"error":"unauthenticated"})"));
  const auto summary = client(server.origin(), std::nullopt).whoAmI();
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), APIError::unauthorized());
  EXPECT_FALSE(server.requests().at(0).has("Authorization"));
}

// --- addresses -----------------------------------------------------------------

TEST(VumoAPIPages, DashboardCarriesTheTokenAsItsOnlyQueryItem) {
  EXPECT_EQ(client("https://vumo.example", std::nullopt).dashboardURL(), std::nullopt);
  EXPECT_EQ(client("https://vumo.example", "abc").dashboardURL(),
            "https://vumo.example/mobile/enter?token=abc");
  EXPECT_EQ(client("https://vumo.example/", "a+b/c=d&e f").dashboardURL(),
            "https://vumo.example/mobile/enter?token=a%2Bb%2Fc%3Dd%26e%20f");

  // The service reads back exactly the token.
  HttpTestServer server;
  const std::string token = "a+b/c=d&e f?é#%";
  const auto url = client(server.origin(), token).dashboardURL();
  ASSERT_TRUE(url.has_value());
  httplib::Client browser(server.origin());
  ASSERT_TRUE(browser.Get(url->substr(server.origin().size())));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/mobile/enter");
  ASSERT_EQ(requests[0].params.size(), 1u);
  EXPECT_EQ(requests[0].params.begin()->first, "token");
  EXPECT_EQ(requests[0].params.begin()->second, token);
}

TEST(VumoAPIPages, GoogleLoginHasNoQuery) {
  EXPECT_EQ(client("https://vumo.example", "t").googleLoginURL(), "https://vumo.example/mobile/login");
  EXPECT_EQ(client("http://127.0.0.1:8080/", std::nullopt).googleLoginURL(),
            "http://127.0.0.1:8080/mobile/login");
}

TEST(VumoAPIBaseURL, DefaultIsTheCompiledOrigin) {
  EXPECT_EQ(VumoAPI::defaultBaseURL(), std::string(compiledBaseURL));
  EXPECT_TRUE(VumoAPI::isAcceptableBaseURL(VumoAPI::defaultBaseURL()));
}

TEST(VumoAPIBaseURL, IsHTTPSOrLoopbackHTTP) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://vumo.example", true},
      {"https://vumo.example/", true},
      {"https://staging.vumo.example:8443/base", true},
      {"HTTPS://VUMO.EXAMPLE", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.8.7/", true},
      {"http://localhost:3000", true},
      {"http://[::1]:8080", true},
      {"http://vumo.example", false},
      {"http://10.0.0.1", false},
      {"http://[::2]", false},
      {"http://127.0.0.1.vumo.example", false},
      {"http://localhost.vumo.example", false},
      {"ftp://vumo.example", false},
      {"vumo.example", false},
      {"/api", false},
      {"", false},
      {"https://", false},
      {"https://user:secret@vumo.example", false},
      {"https://vumo.example/?x=1", false},
      {"https://vumo.example/#top", false},
      {std::string("https://vumo.example\0.evil", 26), false},
  };
  for (const auto& [url, acceptable] : cases) {
    EXPECT_EQ(VumoAPI::isAcceptableBaseURL(url), acceptable) << url;
  }
}

}  // namespace
}  // namespace vumo
