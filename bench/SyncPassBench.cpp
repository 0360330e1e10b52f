// One whole 30-day backfill pass over HTTPS against the local service, which
// holds every answer 20 ms. The floor is 30 x 20 ms: uploads are sequential.
// Reported per pass: wall time against that floor, the TCP connections the
// agent used, and how many of them were new (each new one is one TLS
// handshake: the service does one SSL_accept per accepted connection).
// With the app built, the same pass also runs as the agent sends it, through
// its network helper process, for what the helper adds to a pass.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "Ratios.h"
#include "biome/Fixture.h"
#include "devservice/DevService.h"
#include "vumo/Config.h"
#include "vumo/CurlChannel.h"
#include "vumo/Syncer.h"
#ifdef VUMO_NET_HELPER
#include "NetHelperChannel.h"
#endif

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int days = 30;
constexpr int answerDelayMs = 20;
constexpr const char* email = "bench@example.com";

struct Bench {
  fs::path dir;
  std::unique_ptr<vumo::devservice::DevService> service;
  std::unique_ptr<httplib::SSLClient> admin;

  Bench() {
    dir = fs::temp_directory_path() / ("vumo-syncpass-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "certs");
    const fs::path devcert = fs::path(__FILE__).parent_path().parent_path() / "scripts/devcert";
    const std::string command =
        "bash '" + devcert.string() + "' '" + (dir / "certs").string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("scripts/devcert failed");

    vumo::devservice::Options options;
    options.admin = true;
    options.accounts = {{email, "bench-password", "Bench"}};
    options.certFile = (dir / "certs/cert.pem").string();
    options.keyFile = (dir / "certs/key.pem").string();
    // Passes of the agent are hours apart, so each one starts without a kept-alive
    // connection. A short keep-alive and a pause between passes give the same.
    options.keepAliveTimeout = std::chrono::seconds(1);
    std::string error;
    service = vumo::devservice::DevService::start(options, &error);
    if (!service) throw std::runtime_error("devservice: " + error);
    admin = std::make_unique<httplib::SSLClient>("127.0.0.1", service->port());
    admin->set_ca_cert_path((dir / "certs/ca.pem").c_str());
    admin->enable_server_certificate_verification(true);
  }
  ~Bench() {
    service.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  json post(const std::string& path, const json& body) {
    auto answer = admin->Post(path, body.dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("admin " + path + " failed");
    return json::parse(answer->body);
  }
  json received() {
    auto answer = admin->Get("/_admin/received");
    if (!answer || answer->status != 200) throw std::runtime_error("admin record failed");
    return json::parse(answer->body);
  }
};

enum class Work { wholePass, postsOnly, helperPass };

// Per pass, for the summary lines.
struct Figures {
  double passSeconds = 0;
  double connections = 0;
  double handshakes = 0;
  bool ran = false;
};
Figures figures[3];

// wholePass: Syncer::run. postsOnly: the same 30 documents, built beforehand,
// posted one after another through the same client: what the transport and the
// service cost without the engine's own reading and building. helperPass:
// Syncer::run through the agent's helper channel: one helper for the pass's
// uploads, started by the pass.
void runBench(benchmark::State& state, Work work, std::shared_ptr<vumo::http::Channel> channel) {
  Bench bench;
  const vumo::Calendar calendar = *vumo::Calendar::named("America/Sao_Paulo");
  const vumo::Timestamp today = calendar.startOfDay(790000000);
  const vumo::Timestamp now = today + 10 * 3600;
  // A phone, a watch and a Mac, 40 days up to now: 30 complete days to backfill.
  vumo::fixture::Options tree;
  tree.home = bench.dir / "home";
  tree.days = 40;
  tree.zone = "America/Sao_Paulo";
  tree.now = now;
  tree.watch = true;
  tree.mac = true;
  vumo::fixture::generate(tree);

  double wallSeconds = 0;
  double connections = 0;
  double newConnections = 0;
  double uploads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.post("/_admin/reset", json::object());
    bench.post("/_admin/delay", {{"ms", answerDelayMs}, {"count", -1}});
    const std::string token = bench.post("/_admin/token", {{"email", email}}).at("token").get<std::string>();
    std::set<long long> before;
    const json open = bench.received();
    for (const auto& c : open["connections"]["list"]) before.insert(c["id"].get<long long>());

    vumo::MemoryDefaults defaults;
    vumo::VumoAPI api(bench.service->origin(), token, std::string(vumo::userAgent));
    api.transport.caFile = (bench.dir / "certs/ca.pem").string();
    api.transport.channel = channel;
    vumo::Syncer syncer(api, calendar, vumo::AppNames::load(bench.dir / "no-names.json"),
                        vumo::SyncState(defaults));
    syncer.home = bench.dir / "home";
    state.ResumeTiming();

    std::vector<nlohmann::json> documents;
    if (work == Work::postsOnly) {
      state.PauseTiming();
      auto phone = syncer.readPhone(now);
      if (!phone) {
        state.SkipWithError("no phone");
        break;
      }
      for (vumo::Timestamp day : syncer.pendingDays(phone->events, phone->device.id, now).send) {
        documents.push_back(
            vumo::DayReport::build(phone->events, day, calendar, syncer.names).payload(syncer.deviceLabel));
      }
      state.ResumeTiming();
    }

    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    std::string failure;
    if (work != Work::postsOnly) {
      auto result = syncer.run(now);
      sent = result ? result->sent.size() : 0;
      failure = result ? "" : result.error().errorDescription();
    } else {
      for (const auto& document : documents) {
        auto answer = api.post(vumo::VumoAPI::usagePath, document, vumo::VumoAPI::Auth::bearer);
        sent += answer ? 1 : 0;
        failure = answer ? failure : vumo::errorDescription(answer.error());
      }
    }
    const auto end = std::chrono::steady_clock::now();

    state.PauseTiming();
    if (sent != days) {
      state.SkipWithError(failure.empty() ? "not 30 days sent" : failure.c_str());
      break;
    }
    wallSeconds += std::chrono::duration<double>(end - start).count();
    uploads += static_cast<double>(sent);
    const json after = bench.received();
    for (const auto& c : after["connections"]["list"]) {
      if (c["requests"].get<int>() > 0) {
        connections += 1;
        newConnections += before.count(c["id"].get<long long>()) == 0 ? 1 : 0;
      }
    }
    // Let the service drop the kept-alive connection, as hours between passes would.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    state.ResumeTiming();
  }
  const double passes = static_cast<double>(state.iterations());
  if (passes > 0 && uploads == days * passes) {
    figures[static_cast<int>(work)] = {wallSeconds / passes, connections / passes, newConnections / passes,
                                       true};
  }
  const double floorSeconds = days * answerDelayMs / 1000.0;
  state.counters["pass_ms"] = wallSeconds / passes * 1000;
  state.counters["floor_ms"] = floorSeconds * 1000;
  state.counters["ratio_to_floor"] = wallSeconds / passes / floorSeconds;
  state.counters["uploads_per_pass"] = uploads / passes;
  state.counters["tcp_connections_per_pass"] = connections / passes;
  state.counters["tls_handshakes_per_pass"] = newConnections / passes;
}

}  // namespace

void syncPass(benchmark::State& state) {
  runBench(state, Work::wholePass, vumo::http::CurlChannel::shared());
}
void postsOnly(benchmark::State& state) {
  runBench(state, Work::postsOnly, vumo::http::CurlChannel::shared());
}

BENCHMARK(syncPass)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(postsOnly)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef VUMO_NET_HELPER
void helperPass(benchmark::State& state) {
  // Let go within the pause between passes, as hours between the agent's
  // passes would: each pass starts its own helper.
  runBench(state, Work::helperPass,
           std::make_shared<vumo::NetHelperChannel>(VUMO_NET_HELPER, std::chrono::milliseconds(1000)));
}
BENCHMARK(helperPass)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// "Enviar agora" as the user waits for it: from the pass's start to the
// first upload arriving at the service, on a heavy phone (450 unlocks a day)
// with 40 and with 365 days of history and 30 days to send. The service
// refuses that upload, so each pass ends there and the next has the same
// days to send. Each round runs two passes on the same summaries, as the
// agent keeps them: the first after the agent's start (cold: every file is
// decoded), then the one the figure is about, after a pass already ran
// (warm: the usual case at "Enviar agora").
double firstByteSeconds[2][2] = {{0, 0}, {0, 0}};  // [cold, warm][40, 365]

void sendNow(benchmark::State& state) {
  const int historyDays = static_cast<int>(state.range(0));
  Bench bench;
  const vumo::Calendar calendar = *vumo::Calendar::named("America/Sao_Paulo");
  const vumo::Timestamp now = calendar.startOfDay(790000000) + 10 * 3600;
  vumo::fixture::Options tree;
  tree.home = bench.dir / "home";
  tree.days = historyDays;
  tree.sessionsPerDay = 450;
  tree.zone = "America/Sao_Paulo";
  tree.now = now;
  tree.watch = true;
  tree.mac = true;
  vumo::fixture::generate(tree);
  double total[2] = {0, 0};
  const auto firstByte = [&](const std::shared_ptr<vumo::ScreenTime::Summaries>& summaries) -> double {
    bench.post("/_admin/reset", json::object());
    bench.post("/_admin/fail", {{"path", "/api/usage"}, {"status", 503}, {"count", -1}});
    const std::string token = bench.post("/_admin/token", {{"email", email}}).at("token").get<std::string>();
    vumo::MemoryDefaults defaults;
    vumo::VumoAPI api(bench.service->origin(), token, std::string(vumo::userAgent));
    api.transport.caFile = (bench.dir / "certs/ca.pem").string();
    api.transport.channel = vumo::http::CurlChannel::shared();
    vumo::Syncer syncer(api, calendar, vumo::AppNames::load(bench.dir / "no-names.json"),
                        vumo::SyncState(defaults));
    syncer.home = bench.dir / "home";
    syncer.summaries = summaries;
    const double start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto result = syncer.run(now);
    double first = 0;
    const json record = bench.received();
    for (const auto& request : record["requests"]) {
      if (request["path"] == "/api/usage") {
        first = request["at"].get<double>();
        break;
      }
    }
    if (result || first == 0) {
      static std::string why;
      why = result ? "the pass reached no failing upload" : result.error().errorDescription();
      state.SkipWithError(why.c_str());
      return -1;
    }
    // Let the service drop the kept-alive connection, as minutes between passes would.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return first - start;
  };
  for (auto _ : state) {
    state.PauseTiming();
    const auto summaries = std::make_shared<vumo::ScreenTime::Summaries>();
    const double cold = firstByte(summaries);
    const double warm = cold < 0 ? -1 : firstByte(summaries);
    if (warm < 0) {
      break;
    }
    total[0] += cold;
    total[1] += warm;
    state.ResumeTiming();
  }
  const double rounds = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  for (int pass = 0; pass < 2; ++pass) {
    firstByteSeconds[pass][historyDays == 365 ? 1 : 0] = total[pass] / rounds;
  }
  state.counters["cold_first_byte_ms"] = total[0] / rounds * 1e3;
  state.counters["first_byte_ms"] = total[1] / rounds * 1e3;
}
BENCHMARK(sendNow)->Arg(40)->Arg(365)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return vumo::bench::runWithRatios(argc, argv, [](const vumo::bench::Seconds&) {
    const double floorSeconds = days * answerDelayMs / 1000.0;
    const Figures& pass = figures[static_cast<int>(Work::wholePass)];
    const Figures& posts = figures[static_cast<int>(Work::postsOnly)];
    if (pass.ran) {
      std::printf("ratio sync_pass_over_floor %.3f (30 uploads over HTTPS, 20 ms per answer; goal <= 1.15)\n",
                  pass.passSeconds / floorSeconds);
      std::printf("figure sync_pass_ms %.1f (floor %.0f)\n", pass.passSeconds * 1e3, floorSeconds * 1e3);
      std::printf("figure sync_pass_tcp_connections %.2f\n", pass.connections);
      std::printf("figure sync_pass_tls_handshakes %.2f (one per accepted connection)\n", pass.handshakes);
    }
    if (posts.ran) {
      std::printf(
          "ratio posts_only_over_floor %.3f (the same 30 documents, prebuilt: transport and service)\n",
          posts.passSeconds / floorSeconds);
    }
    if (pass.ran && posts.ran) {
      std::printf("ratio sync_pass_over_posts_only %.3f (what reading and building add)\n",
                  pass.passSeconds / posts.passSeconds);
    }
    const double(&warm)[2] = firstByteSeconds[1];
    const double(&cold)[2] = firstByteSeconds[0];
    if (warm[0] > 0 && warm[1] > 0) {
      std::printf(
          "ratio send_now_first_byte_365_over_40 %.2f (\"Enviar agora\" to the first upload at the service, "
          "heavy phone, 365 vs 40 days of history, 30 days to send, after the agent ran one pass; goal <= "
          "2)\n",
          warm[1] / warm[0]);
      std::printf("figure send_now_first_byte_40_ms %.1f\n", warm[0] * 1e3);
      std::printf("figure send_now_first_byte_365_ms %.1f\n", warm[1] * 1e3);
      std::printf(
          "ratio send_now_cold_first_byte_365_over_40 %.2f (the same as the agent's first pass after its "
          "start, which decodes every file)\n",
          cold[1] / cold[0]);
      std::printf("figure send_now_cold_first_byte_40_ms %.1f\n", cold[0] * 1e3);
      std::printf("figure send_now_cold_first_byte_365_ms %.1f\n", cold[1] * 1e3);
    }
    const Figures& helper = figures[static_cast<int>(Work::helperPass)];
    if (pass.ran && helper.ran) {
      std::printf(
          "ratio helper_pass_over_sync_pass %.3f (the agent's network helper process against libcurl "
          "in process)\n",
          helper.passSeconds / pass.passSeconds);
      std::printf("figure helper_pass_tcp_connections %.2f\n", helper.connections);
    }
  });
}
