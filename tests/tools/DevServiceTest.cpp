/*
 * Runs the service in the test process and talks to it over real loopback connections, so routing,
 * headers, body limits and connection handling are tested along with the answers. The fixture
 * starts a service before each test, and tests that need other options replace it through
 * startWith. A typical test signs in for a token, uploads a usage document with it, then reads the
 * result back from the summary, the dashboard or the admin record. Faults are set through the
 * admin routes before the request they should hit, so the order of calls within a test matters.
 * The last test calls the account parser directly, with no service.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "devservice/DevService.h"

namespace vumo::devservice {
namespace {

using nlohmann::json;

constexpr const char* email = "ana@vumo.test";
// RecordsRequestsWithoutSecrets searches the whole admin record for this text, so it must not turn
// up there for another reason, as a common word might.
constexpr const char* password = "segredo certo";

// The throttle tests depend on these numbers: their loops make exactly three failed sign-ins to
// reach throttleFailures, and the 600 s window is long enough not to run out during a test.
Options testOptions() {
  Options options;
  options.admin = true;
  // The angle brackets in Ana's name let the dashboard test check HTML escaping, while the JSON
  // answers must carry the name unescaped.
  options.accounts = {{email, password, "Ana <Souza>"}, {"bia@vumo.test", "outra", "Bia"}};
  options.throttleFailures = 3;
  options.throttleWindow = std::chrono::seconds(600);
  options.workerThreads = 16;
  return options;
}

// The smallest document that still has an order to break. Apps go by the bytes of bundle_id, so
// "iFood" follows "Zoom" because capitals come before small letters. Slots go by number and then
// by bundle_id. Zoom's 900 s is the most a slot accepts: slots run from 0 to 95, and 96 times 900
// s is one day. Edits in the tests rely on these positions.
json validDocument() {
  return json::parse(R"({"device":"iphone","date":"2025-03-07",
    "apps":[{"bundle_id":"Safari","name":"Safari","seconds":120},{"bundle_id":"Zoom","name":"Zoom","seconds":900},
            {"bundle_id":"iFood","name":"iFood","seconds":61}],
    "slots":[{"slot":36,"bundle_id":"Safari","name":"Safari","seconds":120},
             {"slot":36,"bundle_id":"Zoom","name":"Zoom","seconds":900},
             {"slot":40,"bundle_id":"iFood","name":"iFood","seconds":61}]})");
}

// GoogleTest builds a new fixture for each test, so tokens, uploads, faults and throttle counts do
// not pass from one test to the next.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(testOptions()); }

  // Also called from test bodies to swap the running service for one with other options. Tokens
  // should be fetched after the swap, since the service that issued earlier ones is gone.
  void startWith(const Options& options) {
    // Destroys the old service before the new one starts, so the two never run side by side.
    service_.reset();
    std::string error;
    service_ = DevService::start(options, &error);
    // ASSERT returns only from this function, which is why it must be void. When SetUp made the
    // call, GoogleTest sees the fatal failure and skips the test body.
    ASSERT_TRUE(service_) << error;
  }

  // Reads the port on every call, so it follows a service replaced by startWith. The timeouts turn
  // a hanging service into a failed request instead of a stuck test run.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", service_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    c.set_write_timeout(5);
    return c;
  }

  // An empty token sends no Authorization header at all, which is how tests make anonymous
  // requests. The result is false when no complete answer arrived; the close tests depend on that.
  httplib::Result postJson(const std::string& path, const std::string& body,
                           const std::string& token = "") const {
    auto c = client();
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return c.Post(path.c_str(), headers, body, "application/json");
  }

  httplib::Result get(const std::string& path, const std::string& token = "") const {
    auto c = client();
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return c.Get(path.c_str(), headers);
  }

  // Returns "" for any refusal, be it 401 or 429, so tests that care about the difference post the
  // request themselves.
  std::string signIn(const std::string& who = email, const std::string& secret = password) const {
    auto res = postJson("/api/mobile/session", json{{"email", who}, {"password", secret}}.dump());
    if (!res || res->status != 200) return "";
    return json::parse(res->body).at("token").get<std::string>();
  }

  // Passes no token, as the admin routes work without a session. Anything but 200 is a fatal
  // failure here, so a fault that was not accepted shows up at its source.
  void admin(const std::string& path, const json& body) const {
    auto res = postJson(path, body.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Gives a null value when the record can't be read. Calling at() on null throws, so the test
  // fails rather than passing on an empty record.
  json received() const {
    auto res = get("/_admin/received");
    if (!res || res->status != 200) return json();
    return json::parse(res->body);
  }

  std::unique_ptr<DevService> service_;
};

TEST_F(DevServiceTest, SignInGivesAFreshRandomTokenAndTheUser) {
  auto res = postJson("/api/mobile/session", json{{"email", email}, {"password", password}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const auto body = json::parse(res->body);
  const auto token = body.at("token").get<std::string>();
  EXPECT_GE(token.size(), 32u);  // at least 128 bits, hex
  EXPECT_EQ(body.at("user"), (json{{"name", "Ana <Souza>"}, {"email", email}}));
  EXPECT_NE(signIn(), token);
}

// An unknown address and a wrong password must get the same status and marker, so the answer does
// not tell which accounts exist. Malformed bodies get 400, and so does an extra member such as
// "remember".
TEST_F(DevServiceTest, SignInRefusals) {
  struct Case {
    std::string body;
    int status;
    // Whether the body must contain "invalid_credentials". False demands that it is absent,
    // because the check compares two booleans.
    bool marker;
  };
  const std::vector<Case> cases = {
      {json{{"email", email}, {"password", "errada"}}.dump(), 401, true},
      {json{{"email", "ninguem@vumo.test"}, {"password", password}}.dump(), 401, true},
      {"not json", 400, false},
      {"", 400, false},
      {"[]", 400, false},
      {json{{"email", email}}.dump(), 400, false},
      {json{{"email", 1}, {"password", password}}.dump(), 400, false},
      {json{{"email", email}, {"password", password}, {"remember", true}}.dump(), 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = postJson("/api/mobile/session", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body.find("invalid_credentials") != std::string::npos, c.marker) << res->body;
  }
}

TEST_F(DevServiceTest, ThrottlesAnAddressAfterTooManyFailures) {
  // Three matches throttleFailures in testOptions. The next attempt is the first to be refused for
  // the count and not for the password.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(signIn(email, "errada"), "");
  // Even the right password is refused now, without the credentials marker.
  auto res = postJson("/api/mobile/session", json{{"email", email}, {"password", password}}.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(res->body.find("invalid_credentials"), std::string::npos);
  // Other accounts are not affected.
  EXPECT_NE(signIn("bia@vumo.test", "outra"), "");
}

TEST_F(DevServiceTest, ThrottlingEndsWithItsWindowAndASuccessClearsFailures) {
  auto options = testOptions();
  // Wide enough that three refused sign-ins fit in it on a loaded machine.
  options.throttleWindow = std::chrono::seconds(3);
  startWith(options);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(signIn(email, "errada"), "");
  EXPECT_NE(signIn(), "");  // clears the two failures
  for (int i = 0; i < 3; ++i) EXPECT_EQ(signIn(email, "errada"), "");
  // The right password is refused here, which shows that the three failures after the successful
  // sign-in are enough to block the address again.
  EXPECT_EQ(signIn(), "");
  // The sleep starts after the last refused attempt, so at 3.1 s even that one lies outside the 3
  // s window.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_NE(signIn(), "");
}

TEST_F(DevServiceTest, SummaryNeedsALiveToken) {
  const auto token = signIn();
  auto ok = get("/api/mobile/summary", token);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  const auto body = json::parse(ok->body);
  EXPECT_EQ(body.at("user").at("email"), email);
  EXPECT_EQ(body.at("user").at("name"), "Ana <Souza>");
  EXPECT_GT(body.size(), 1u);

  // A second sign-in to the same account gives a separate token, so one can be expired while the
  // first stays in use.
  const auto expired = signIn();
  admin("/_admin/expire", {{"token", expired}});
  auto c = client();
  // Headers are built by hand because get() adds the "Bearer " prefix itself and could not send an
  // empty token or another scheme.
  for (const auto& header :
       std::vector<std::string>{"", "Bearer ", "Bearer nada", "Basic abc", "Bearer " + expired}) {
    SCOPED_TRACE(header);
    httplib::Headers headers;
    if (!header.empty()) headers.emplace("Authorization", header);
    auto res = c.Get("/api/mobile/summary", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // The marker belongs to wrong credentials only. Its absence lets a client tell a dead session
    // from a mistyped password, as both answer 401.
    EXPECT_EQ(res->body.find("invalid_credentials"), std::string::npos);
  }
  // Expiring one token leaves the others alone; expiring by e-mail ends them all.
  EXPECT_EQ(get("/api/mobile/summary", token)->status, 200);
  admin("/_admin/expire", {{"email", email}});
  EXPECT_EQ(get("/api/mobile/summary", token)->status, 401);
}

// Each case makes one edit to a valid document and names the reason the service must give. The
// reasons are part of the contract, so renaming one in the service breaks this test.
TEST_F(DevServiceTest, UploadValidation) {
  const auto token = signIn();
  using Edit = std::function<void(json&)>;
  // Some cases pin which reason wins. Copying app 0 over app 1 must report a duplicate, not bad
  // order. The two slot swaps test both sort keys: the first puts Zoom before Safari within slot
  // 36, the second gives slots 36, 40, 36. Erasing app 2 leaves slot 40 naming iFood, which is no
  // longer listed.
  const std::vector<std::pair<std::string, Edit>> cases = {
      {"not_object", [](json& d) { d = json::array(); }},
      {"missing_member", [](json& d) { d.erase("slots"); }},
      {"unexpected_member", [](json& d) { d["extra"] = 1; }},
      {"bad_device", [](json& d) { d["device"] = 7; }},
      {"bad_device", [](json& d) { d["device"] = ""; }},
      {"bad_date", [](json& d) { d["date"] = "2025-02-29"; }},
      {"bad_date", [](json& d) { d["date"] = "2025-3-07"; }},
      {"bad_date", [](json& d) { d["date"] = "2025-13-01"; }},
      {"bad_date", [](json& d) { d["date"] = "２025-03-07"; }},
      {"bad_date", [](json& d) { d["date"] = 20250307; }},
      {"bad_apps", [](json& d) { d["apps"] = json::object(); }},
      {"missing_member", [](json& d) { d["apps"][0].erase("bundle_id"); }},
      {"unexpected_member", [](json& d) { d["apps"][0]["bundle"] = "x"; }},
      {"bundle_id_mismatch", [](json& d) { d["apps"][0]["bundle_id"] = "com.apple.mobilesafari"; }},
      {"bad_name", [](json& d) { d["apps"][0]["name"] = 3; }},
      {"bad_seconds", [](json& d) { d["apps"][0]["seconds"] = 0; }},
      {"bad_seconds", [](json& d) { d["apps"][0]["seconds"] = -5; }},
      {"bad_seconds", [](json& d) { d["apps"][0]["seconds"] = 12.5; }},
      {"bad_seconds", [](json& d) { d["apps"][0]["seconds"] = "120"; }},
      {"duplicate_app", [](json& d) { d["apps"][1] = d["apps"][0]; }},
      {"apps_not_sorted", [](json& d) { std::swap(d["apps"][0], d["apps"][2]); }},
      {"bad_slots", [](json& d) { d["slots"] = "none"; }},
      {"bad_slot", [](json& d) { d["slots"][2]["slot"] = 96; }},
      {"bad_slot", [](json& d) { d["slots"][0]["slot"] = -1; }},
      {"bad_seconds", [](json& d) { d["slots"][1]["seconds"] = 901; }},
      {"bad_seconds", [](json& d) { d["slots"][1]["seconds"] = 0; }},
      {"bundle_id_mismatch", [](json& d) { d["slots"][0]["bundle_id"] = "x"; }},
      {"unexpected_member", [](json& d) { d["slots"][0]["app"] = "x"; }},
      {"duplicate_slot_app", [](json& d) { d["slots"][1] = d["slots"][0]; }},
      {"slots_not_sorted", [](json& d) { std::swap(d["slots"][0], d["slots"][1]); }},
      {"slots_not_sorted", [](json& d) { std::swap(d["slots"][1], d["slots"][2]); }},
      {"slot_app_not_in_apps", [](json& d) { d["apps"].erase(2); }},
  };
  for (const auto& [reason, edit] : cases) {
    // A new copy each round keeps one case's edit from leaking into the next.
    auto document = validDocument();
    edit(document);
    SCOPED_TRACE(document.dump());
    auto res = postJson("/api/usage", document.dump(), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
    const auto body = json::parse(res->body, nullptr, false);
    EXPECT_EQ(body.value("reason", ""), reason) << res->body;
  }
  // A repeated member is invisible once parsed, so it is checked on the text.
  auto text = validDocument().dump();
  // Position 1 is just after the opening brace, so the text holds "device" twice, first as "ipad"
  // and later as "iphone".
  text.insert(1, "\"device\":\"ipad\",");
  auto duplicate = postJson("/api/usage", text, token);
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->status, 422);
  EXPECT_EQ(json::parse(duplicate->body).value("reason", ""), "duplicate_member");
  // None of the refused documents may have been stored, not even in part.
  EXPECT_TRUE(received().at("uploads").empty());
}

TEST_F(DevServiceTest, AcceptsWellFormedDocuments) {
  const auto token = signIn();
  auto unicode = validDocument();
  // Byte order puts "É" (C3 89) after every ASCII name.
  unicode["apps"].push_back({{"bundle_id", "Énfase"}, {"name", "Énfase"}, {"seconds", 1}});
  // Slot 95 is the last one accepted; UploadValidation checks that 96 is refused.
  unicode["slots"].push_back({{"slot", 95}, {"bundle_id", "Énfase"}, {"name", "Énfase"}, {"seconds", 1}});
  // A day without any usage is a valid upload, and 2024 is a leap year, so its 29 February passes
  // where the one in 2025 does not.
  auto empty = validDocument();
  empty["apps"] = json::array();
  empty["slots"] = json::array();
  empty["date"] = "2024-02-29";
  auto leading = validDocument();
  // The year keeps its leading zero and needs four digits; it is not limited to recent years.
  leading["date"] = "0987-01-01";
  // An app with an empty identifier has an empty display name; it sorts first.
  auto unnamed = validDocument();
  // This app has no slot entry. Every slot must name a listed app, but a listed app need not
  // appear in a slot.
  unnamed["apps"].insert(unnamed["apps"].begin(), json{{"bundle_id", ""}, {"name", ""}, {"seconds", 3}});
  for (const auto& document : {validDocument(), unicode, empty, leading, unnamed}) {
    auto res = postJson("/api/usage", document.dump(), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
}

// "received" counts the uploads for one account, device and day. A repeat replaces the document
// and raises the count, while another device or account starts again at 1.
TEST_F(DevServiceTest, UploadsAreUpsertsPerAccountDeviceAndDay) {
  const auto ana = signIn();
  const auto bia = signIn("bia@vumo.test", "outra");
  auto document = validDocument();
  ASSERT_EQ(json::parse(postJson("/api/usage", document.dump(), ana)->body).at("received"), 1);
  // The slots still hold 120 s for Safari, and the upload is accepted, so app totals are not
  // compared with slot sums.
  document["apps"][0]["seconds"] = 150;
  auto again = postJson("/api/usage", document.dump(), ana);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(again->body).at("received"), 2);
  auto watch = validDocument();
  watch["device"] = "ipad";
  EXPECT_EQ(json::parse(postJson("/api/usage", watch.dump(), ana)->body).at("received"), 1);
  EXPECT_EQ(json::parse(postJson("/api/usage", validDocument().dump(), bia)->body).at("received"), 1);

  const auto uploads = received().at("uploads");
  // Four uploads leave three entries: Ana's iphone, sent twice, Ana's ipad and Bia's iphone.
  ASSERT_EQ(uploads.size(), 3u);
  bool found = false;
  for (const auto& u : uploads) {
    if (u.at("email") == email && u.at("device") == "iphone") {
      found = true;
      EXPECT_EQ(u.at("received"), 2);
      EXPECT_EQ(u.at("document"), document);  // the latest one
    }
  }
  EXPECT_TRUE(found);
  // Both of Ana's entries are for 2025-03-07, so this figure counts device and day pairs, not
  // calendar dates.
  EXPECT_EQ(json::parse(get("/api/mobile/summary", ana)->body).at("days_received"), 2);
}

// Text that is not JSON, including a byte that is not valid UTF-8, gets 400. The 422 answers are
// for JSON that parses but breaks the document rules.
TEST_F(DevServiceTest, BadBodiesAndTokens) {
  const auto token = signIn();
  EXPECT_EQ(postJson("/api/usage", validDocument().dump())->status, 401);
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), "nada")->status, 401);
  EXPECT_EQ(postJson("/api/usage", "{\"device\":", token)->status, 400);
  EXPECT_EQ(postJson("/api/usage", "{\"device\":\"\xff\"}", token)->status, 400);
  auto c = client();
  EXPECT_EQ(c.Post("/api/usage", {{"Authorization", "Bearer " + token}}, validDocument().dump(), "text/plain")
                ->status,
            415);
  EXPECT_EQ(c.Post("/api/mobile/session", json{{"email", email}, {"password", password}}.dump(),
                   "application/x-www-form-urlencoded")
                ->status,
            415);
  // The media type is compared without its parameters, so a charset does not cause a 415.
  EXPECT_EQ(c.Post("/api/usage", {{"Authorization", "Bearer " + token}}, validDocument().dump(),
                   "application/json; charset=utf-8")
                ->status,
            200);
  EXPECT_EQ(get("/api/nothing")->status, 404);
  EXPECT_EQ(get("/api/usage", token)->status, 405);

  auto big = validDocument();
  // The device name alone is 1 MiB, so the whole body is a little larger. The size must be refused
  // before the document rules come into play, hence 413 and not 422.
  big["device"] = std::string(1024 * 1024, 'x');
  auto res = postJson("/api/usage", big.dump(), token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // The service is still there afterwards.
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);
}

TEST_F(DevServiceTest, LoginPageRedirectsToTheAppWithAToken) {
  auto c = client();
  auto page = c.Get("/mobile/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<form method=\"post\" action=\"/mobile/login\""), std::string::npos);
  EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
  EXPECT_EQ(page->body.find("http://"), std::string::npos) << "no external assets";

  // The address typed is put back into the form after a failure, so it carries a tag and a quote
  // to prove that both are escaped inside the attribute.
  auto wrong = c.Post("/mobile/login", httplib::Params{{"email", "<b>x\"@y"}, {"password", "errada"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_NE(wrong->body.find("E-mail ou senha incorretos."), std::string::npos);
  EXPECT_NE(wrong->body.find("value=\"&lt;b&gt;x&quot;@y\""), std::string::npos);
  EXPECT_EQ(wrong->body.find("<b>x"), std::string::npos);

  // httplib does not follow redirects unless told to, so the 302 and its Location can be read
  // here.
  auto right = c.Post("/mobile/login", httplib::Params{{"email", email}, {"password", password}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 302);
  const auto location = right->get_header_value("Location");
  const std::string prefix = "vumoapp://auth?token=";
  // rfind with position 0 tests for a prefix. It must hold before substr cuts the token out below.
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  EXPECT_EQ(get("/api/mobile/summary", location.substr(prefix.size()))->status, 200);
}

TEST_F(DevServiceTest, EnterSetsASessionCookieForTheDashboard) {
  const auto token = signIn();
  auto document = validDocument();
  // Name and bundle_id must stay equal, and the slot below needs the same value, or the upload
  // would be refused before the dashboard is reached.
  document["apps"][0]["name"] = document["apps"][0]["bundle_id"] = "Safari<script>";
  document["slots"][0]["name"] = document["slots"][0]["bundle_id"] = "Safari<script>";
  const std::string longName = "Aplicativo de nome muito comprido, ção";
  // Goes in front because "A" sorts before "S"; at the end it would break the app order.
  document["apps"].insert(document["apps"].begin(),
                          json{{"bundle_id", longName}, {"name", longName}, {"seconds", 5}});
  ASSERT_EQ(postJson("/api/usage", document.dump(), token)->status, 200);

  auto c = client();
  auto enter = c.Get("/mobile/enter?token=" + token);
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->status, 302);
  EXPECT_EQ(enter->get_header_value("Location"), "/dashboard");
  const auto cookie = enter->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  // Keeps only the name=value part, which is what a browser sends back; attributes such as
  // HttpOnly stay behind.
  const auto pair = cookie.substr(0, cookie.find(';'));

  auto dashboard = c.Get("/dashboard", {{"Cookie", pair}});
  ASSERT_TRUE(dashboard);
  EXPECT_EQ(dashboard->status, 200);
  const auto& html = dashboard->body;
  EXPECT_NE(html.find("2025-03-07"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  // The slots add up to 1081 s and the apps, with the extra 5 s, to 1086 s. Both come to 18 whole
  // minutes.
  EXPECT_NE(html.find("18 min"), std::string::npos) << "total of 1081 s";
  EXPECT_NE(html.find("Safari&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("Ana &lt;Souza&gt;"), std::string::npos);
  // The cut label loses the end of the name, so the full text must remain available in the title
  // element.
  EXPECT_NE(html.find("<title>" + longName + "</title>"), std::string::npos);
  EXPECT_NE(html.find(">Aplicativo de nome muito c…<"), std::string::npos) << "labels are cut to fit";

  EXPECT_EQ(c.Get("/dashboard")->status, 401);
  EXPECT_EQ(c.Get("/dashboard", {{"Cookie", "vumo_session=forjado"}})->status, 401);
  EXPECT_EQ(c.Get("/mobile/enter?token=nada")->status, 401);
  EXPECT_EQ(c.Get("/mobile/enter")->status, 401);
}

TEST_F(DevServiceTest, FailNextAnswersMatchingRequestsOnly) {
  const auto token = signIn();
  // With "after" 1 and "count" 2, the first matching upload passes, the next two get 503 and the
  // fourth passes. The GET below does not match, so it uses up neither number.
  admin("/_admin/fail", {{"method", "POST"},
                         {"path", "/api/usage"},
                         {"after", 1},
                         {"count", 2},
                         {"status", 503},
                         {"body", "{\"error\":\"busy\"}"}});
  EXPECT_EQ(get("/api/mobile/summary", token)->status, 200);
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);  // let through
  for (int i = 0; i < 2; ++i) {
    auto res = postJson("/api/usage", validDocument().dump(), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, "{\"error\":\"busy\"}");
  }
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);
  // Two, not four: the uploads answered by the fault never reached the store.
  EXPECT_EQ(received().at("uploads").at(0).at("received"), 2);
}

// A throttled upload may say when to come back, in seconds or as a date.
TEST_F(DevServiceTest, FailCanSayWhenToRetry) {
  const auto token = signIn();
  const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
  // Faults for the same path queue up. Without a count each answers one request, in the order they
  // were set.
  admin("/_admin/fail", {{"path", "/api/usage"}, {"status", 429}, {"retry_after", 600}});
  admin("/_admin/fail", {{"path", "/api/usage"}, {"status", 429}, {"retry_after", date}});
  admin("/_admin/fail", {{"path", "/api/usage"}, {"status", 429}});
  // c_str() gives all three elements the type const char*, which the braced list needs. The empty
  // string stands for no header at all.
  for (const std::string expected : {"600", date.c_str(), ""}) {
    auto res = postJson("/api/usage", validDocument().dump(), token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(res->has_header("Retry-After"), !expected.empty());
    EXPECT_EQ(res->get_header_value("Retry-After"), expected);
  }
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);
}

TEST_F(DevServiceTest, FailCanImitateAnExpiredSessionWithAnEmptyBody) {
  const auto token = signIn();
  // The token remains valid; only the answer is faked. No method is given, so the fault applies to
  // the GET, and no body means an empty one.
  admin("/_admin/fail", {{"path", "/api/mobile/summary"}, {"status", 401}});
  auto res = get("/api/mobile/summary", token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_TRUE(res->body.empty());
}

TEST_F(DevServiceTest, CloseDropsTheConnectionWithoutAnAnswer) {
  const auto token = signIn();
  admin("/_admin/close", {{"path", "/api/usage"}});
  auto dropped = postJson("/api/usage", validDocument().dump(), token);
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(received().at("uploads").empty()) << "closed before it was handled";
  EXPECT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);
}

// The client sees a failure although the upload was stored, so a client that retries sends the
// same document twice. Upserts make that harmless.
TEST_F(DevServiceTest, CloseMidwayCutsTheAnswerAfterTheHeaders) {
  const auto token = signIn();
  admin("/_admin/close", {{"path", "/api/usage"}, {"midway", true}});
  auto cut = postJson("/api/usage", validDocument().dump(), token);
  EXPECT_FALSE(cut);
  EXPECT_EQ(received().at("uploads").at(0).at("received"), 1) << "the upload itself was served";
}

TEST_F(DevServiceTest, DelayHoldsTheAnswer) {
  const auto token = signIn();
  admin("/_admin/delay", {{"path", "/api/mobile/summary"}, {"ms", 3000}, {"count", 1}});
  auto c = client();
  // The second argument is in microseconds, so this client gives up after 0.3 s, long before the 3
  // s delay ends.
  c.set_read_timeout(0, 300000);
  EXPECT_FALSE(c.Get("/api/mobile/summary", {{"Authorization", "Bearer " + token}}));
  EXPECT_EQ(get("/api/mobile/summary", token)->status, 200);
}

TEST_F(DevServiceTest, RedirectToAnotherOrigin) {
  const auto token = signIn();
  // Another loopback address makes this a different origin. Nothing has to listen there, because
  // the client does not follow the redirect.
  admin("/_admin/redirect", {{"path", "/api/usage"}, {"location", "http://127.0.0.2:9/api/usage"}});
  auto res = postJson("/api/usage", validDocument().dump(), token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 307);
  EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.2:9/api/usage");
}

TEST_F(DevServiceTest, BadFaultRequestsAreRefused) {
  // Each body breaks one rule: a status must be a real HTTP code, a count at least 1, a redirect
  // needs a location, and retry_after does not go with a redirect. A line break in a header value
  // would let the text add a header of its own, here Set-Cookie.
  for (const auto& [path, body] : std::vector<std::pair<std::string, json>>{
           {"/_admin/fail", {{"status", 42}}},
           {"/_admin/fail", {{"count", 0}}},
           {"/_admin/fail", {{"count", "two"}}},
           {"/_admin/fail", {{"after", -1}}},
           {"/_admin/fail", {{"status", 429}, {"retry_after", -1}}},
           {"/_admin/fail", {{"status", 429}, {"retry_after", "60\r\nSet-Cookie: a=b"}}},
           {"/_admin/redirect", {{"location", "/x"}, {"retry_after", 60}}},
           {"/_admin/delay", {{"ms", 0}}},
           {"/_admin/redirect", {{"path", "/api/usage"}}},
           {"/_admin/redirect", {{"location", "http://x/\r\nSet-Cookie: a=b"}}},
       }) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(postJson(path, body.dump())->status, 400);
  }
  EXPECT_EQ(postJson("/_admin/fail", "{")->status, 400);
}

TEST_F(DevServiceTest, RecordsRequestsWithoutSecrets) {
  const auto token = signIn();
  auto c = client();
  c.set_default_headers({{"User-Agent", "VumoApp/mac"}});
  ASSERT_EQ(c.Get("/api/mobile/summary", {{"Authorization", "Bearer " + token}})->status, 200);
  // Puts the token in the query string, the second place where the record has to mask it.
  ASSERT_EQ(c.Get("/mobile/enter?token=" + token)->status, 302);

  const auto record = received();
  const auto dump = record.dump();
  EXPECT_EQ(dump.find(token), std::string::npos);
  EXPECT_EQ(dump.find(password), std::string::npos);
  const auto& requests = record.at("requests");
  // Sign-in, summary and enter. The admin read that fetches the record is not listed.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].at("path"), "/api/mobile/session");
  EXPECT_EQ(requests[1].at("method"), "GET");
  EXPECT_EQ(requests[1].at("user_agent"), "VumoApp/mac");
  // The scheme stays readable and only the token is masked. Header names are recorded in lower
  // case.
  EXPECT_EQ(requests[1].at("headers").at("authorization"), "Bearer ***");
  EXPECT_EQ(requests[2].at("query").at("token"), "***");
}

TEST_F(DevServiceTest, CountsAcceptedConnections) {
  // One kept-alive client sends its three requests over a single connection, while each get()
  // makes a new client and so a new connection.
  auto reused = client();
  reused.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reused.Get("/mobile/login")->status, 200);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(get("/mobile/login")->status, 200);

  const auto connections = received().at("connections");
  long long clientConnections = 0;
  std::vector<long long> counts;
  for (const auto& c : connections.at("list")) {
    // Leaves out the connection of this admin read, which is accepted but has no counted request.
    if (c.at("requests") > 0) {
      ++clientConnections;
      counts.push_back(c.at("requests"));
    }
  }
  EXPECT_EQ(clientConnections, 3);
  EXPECT_EQ(counts, (std::vector<long long>{3, 1, 1}));
  EXPECT_EQ(connections.at("accepted"), 4) << "three for the pages, one for this admin read";
}

TEST_F(DevServiceTest, ResetForgetsWhatWasReceived) {
  const auto token = signIn();
  ASSERT_EQ(postJson("/api/usage", validDocument().dump(), token)->status, 200);
  admin("/_admin/fail", {{"path", "/api/mobile/summary"}, {"status", 500}});
  admin("/_admin/reset", json::object());
  const auto record = received();
  EXPECT_TRUE(record.at("uploads").empty());
  EXPECT_TRUE(record.at("requests").empty());
  // If the fault had survived the reset, this would be 500. The 401 shows that both it and the
  // token are gone.
  EXPECT_EQ(get("/api/mobile/summary", token)->status, 401) << "tokens are gone, the fault too";
  EXPECT_NE(signIn(), "") << "accounts stay";
}

TEST_F(DevServiceTest, AdminIsOffUnlessEnabled) {
  auto options = testOptions();
  options.admin = false;
  startWith(options);
  EXPECT_EQ(get("/_admin/received")->status, 404);
  EXPECT_EQ(postJson("/_admin/fail", json{{"status", 500}}.dump())->status, 404);
  EXPECT_EQ(postJson("/_admin/reset", "{}")->status, 404);
  EXPECT_EQ(get("/mobile/login")->status, 200) << "no fault was set";
}

TEST_F(DevServiceTest, ServesHttpsWithAThrowawayCertificate) {
  test::TempDir dir;
  // The script writes the certificate, its key and the CA into the directory. The quotes keep
  // paths with spaces in one piece.
  const auto command =
      std::string("bash '") + VUMO_SOURCE_DIR + "/scripts/devcert' '" + dir.path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto options = testOptions();
  options.certFile = (dir / "cert.pem").string();
  options.keyFile = (dir / "key.pem").string();
  startWith(options);
  EXPECT_EQ(service_->origin().rfind("https://127.0.0.1:", 0), 0u);

  httplib::SSLClient c("127.0.0.1", service_->port());
  c.set_ca_cert_path((dir / "ca.pem").string().c_str());
  c.enable_server_certificate_verification(true);
  c.set_connection_timeout(5);
  c.set_read_timeout(5);
  auto res = c.Post("/api/mobile/session", json{{"email", email}, {"password", password}}.dump(),
                    "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  // A client that does not trust the throwaway CA must refuse.
  httplib::SSLClient none("127.0.0.1", service_->port());
  none.enable_server_certificate_verification(true);
  none.set_ca_cert_path("/nonexistent");
  none.set_connection_timeout(5);
  EXPECT_FALSE(none.Get("/mobile/login"));
}

// The text is split at the first two colons and the rest is the name, so a name may contain colons
// but a password may not. A missing third part or an empty address gives no account.
TEST(DevServiceOptions, ParsesAccounts) {
  const auto account = parseAccount("demo@vumo.test:demo:Demo: a colon");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "demo@vumo.test");
  EXPECT_EQ(account->password, "demo");
  EXPECT_EQ(account->name, "Demo: a colon");
  EXPECT_FALSE(parseAccount("demo@vumo.test:demo"));
  EXPECT_FALSE(parseAccount(":demo:Demo"));
}

}  // namespace
}  // namespace vumo::devservice
