// The service client against the development service, over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdlib>

#include "DirectClient.h"
#include "TempDir.h"
#include "devservice/DevService.h"
#include "vumo/DayReport.h"
#include "vumo/VumoAPI.h"

namespace vumo {
namespace {

using APIError = VumoAPI::APIError;

constexpr const char* email = "ana@vumo.test";
constexpr const char* password = "senha certa";

// The parameter chooses the transport, false for HTTP and true for HTTPS, so every test here runs
// once over each. SetUp starts a fresh service, and client() returns a new client that fits it.
class VumoAPIDevService : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    devservice::Options options;
    options.admin = true;
    options.accounts = {{email, password, "Ana Souza"}};
    options.workerThreads = 8;
    if (tls()) {
      // The script leaves cert.pem, key.pem and ca.pem in the temporary folder. The quotes keep
      // paths with spaces in one piece.
      const std::string command =
          std::string("'") + VUMO_SOURCE_DIR + "/scripts/devcert' '" + dir_.path().string() + "' >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
      options.certFile = (dir_ / "cert.pem").string();
      options.keyFile = (dir_ / "key.pem").string();
    }
    std::string error;
    service_ = devservice::DevService::start(options, &error);
    ASSERT_TRUE(service_) << error;
    // Makes sure the service really runs the transport asked for, so the HTTPS round cannot pass
    // over plain HTTP.
    ASSERT_EQ(service_->tls(), tls());
  }

  bool tls() const { return GetParam(); }

  // Each call gives a separate client, so a test that cares about connections has to keep one and
  // reuse it.
  VumoAPI client(std::optional<std::string> token = std::nullopt) const {
    VumoAPI api = test::directClient(service_->origin(), std::move(token), "VumoApp/mac");
    if (tls()) {
      // The certificate comes from an authority made for this run, which the system does not know,
      // so the client has to be given it.
      api.transport.caFile = (dir_ / "ca.pem").string();
    }
    return api;
  }

  // Fetches the record with a client of its own, over the same transport and without a token, so
  // the client under test is left alone.
  nlohmann::json received() const {
    VumoAPI::Request request;
    request.url = service_->origin() + "/_admin/received";
    const auto body = client().send(request);
    EXPECT_TRUE(body.has_value());
    return body ? nlohmann::json::parse(*body) : nlohmann::json();
  }

  // Declared before the service, so it is destroyed after it, and the certificate files outlast
  // the server that was started with them.
  test::TempDir dir_;
  std::unique_ptr<devservice::DevService> service_;
};

// Everything follows from the day number: day 7 gives "2026-12-07" and 67 s of Mensagens. Safari's
// slots, 840 and 60, add up to its 900.
DayReport dayReport(int day) {
  DayReport report;
  report.date = fmt::format("2026-12-{:02d}", day);
  report.apps = {{"Mensagens", 60 + day}, {"Safari", 900}};
  report.slots = {{36, {{"Mensagens", 60 + day}, {"Safari", 840}}}, {37, {{"Safari", 60}}}};
  return report;
}

TEST_P(VumoAPIDevService, SignsInReadsTheSummaryAndSendsThirtyDaysOnOneConnection) {
  auto api = client();
  const auto session = api.signIn(email, password);
  ASSERT_TRUE(session.has_value()) << errorDescription(session.error());
  ASSERT_TRUE(session->user.has_value());
  EXPECT_EQ(session->user->name, "Ana Souza");
  EXPECT_EQ(session->user->email, email);

  // The token is set on the same object and not on a new client, which lets the sign-in's
  // connection carry the later requests.
  api.token = session->token;
  const auto summary = api.whoAmI();
  ASSERT_TRUE(summary.has_value()) << summary.error().errorDescription();
  ASSERT_TRUE(summary->has_value());
  EXPECT_EQ((*summary)->name, "Ana Souza");

  for (int day = 1; day <= 30; ++day) {
    const auto answer = api.upload(dayReport(day), "iphone");
    ASSERT_TRUE(answer.has_value()) << day << ": " << errorDescription(answer.error());
    EXPECT_EQ((*answer)["ok"], true) << day;
  }

  const auto record = received();
  ASSERT_EQ(record["uploads"].size(), 30u);
  for (const auto& upload : record["uploads"]) {
    // The two digits after "2026-12-" are enough to build the expected document again, so the
    // check does not depend on the order of the record.
    const int day = std::stoi(upload["date"].get<std::string>().substr(8));
    EXPECT_EQ(upload["document"], dayReport(day).payload("iphone"));
    EXPECT_EQ(upload["received"], 1);
  }
  int carrying = 0;
  for (const auto& connection : record["connections"]["list"]) {
    // Connections without counted requests are passed over. Exactly one may be left, so a client
    // that reconnected part way would fail both checks.
    if (connection["requests"].get<int>() > 0) {
      ++carrying;
      EXPECT_EQ(connection["requests"], 32);  // sign-in, summary and thirty uploads
    }
  }
  EXPECT_EQ(carrying, 1);
}

TEST_P(VumoAPIDevService, RefusalsArriveAsTheirTypedErrors) {
  const auto wrong = client().signIn(email, "senha errada");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(errorDescription(wrong.error()), "E-mail ou senha incorretos.");

  const auto session = client().signIn(email, password);
  ASSERT_TRUE(session.has_value());
  const auto api = client(session->token);
  // Expired through another client after the session was made, so api still holds a token that
  // looks good and learns of it only from the answer.
  ASSERT_TRUE(client().post("_admin/expire", {{"token", session->token}}, VumoAPI::Auth::none).has_value());

  const auto summary = api.whoAmI();
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().errorDescription(), "Sessão expirada. Entre de novo.");

  // A document the service finds wrong is its error, with its reason in the excerpt.
  DayReport bad = dayReport(1);
  // The form is right but February has no 30th day, so the client sends it and the refusal comes
  // from the service.
  bad.date = "2026-02-30";
  // The earlier token has expired, and with it the answer would be about the session and not the
  // document.
  const auto fresh = client().signIn(email, password);
  ASSERT_TRUE(fresh.has_value());
  const auto refused = client(fresh->token).upload(bad, "iphone");
  ASSERT_FALSE(refused.has_value());
  // std::get throws if the error is of another kind, so this also checks that the refusal came as
  // an APIError.
  const auto& error = std::get<APIError>(refused.error());
  EXPECT_EQ(error.statusCode, 422);
  EXPECT_NE(error.text.find("bad_date"), std::string::npos) << error.text;
}

// The names become part of the test names, so they have to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Transports, VumoAPIDevService, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

}  // namespace
}  // namespace vumo
