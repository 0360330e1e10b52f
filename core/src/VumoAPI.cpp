/*
 * Client for the Vumo web service: it builds requests, sends them through the transport's channel
 * and turns the answers into sessions, users or typed errors. A request goes to exchange(), which
 * checks the address and maps statuses outside 2xx to errors, then through wholeBody() when the
 * body will be read, and last to a decoder. Failures travel as Expected values: APIError for the
 * service and the network, CodingError for JSON that cannot be written or read. The calls do not
 * change the client, so the caller must store the token that signIn() returns before bearer
 * requests can carry it.
 */
#include "vumo/VumoAPI.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <string>

#include "HttpClient.h"
#include "VumoAPIDetail.h"
#include "vumo/Config.h"

namespace vumo {

namespace {

constexpr std::size_t excerptBytes = 300;

// The platform's wording for a body the JSON writer refuses (text that is not UTF-8).
const char* const unwritableBodyText =
    "Não foi possível gravar os dados porque não estão no formato correto.";
const char* const unreadableAnswerText = "Não foi possível ler a resposta do Vumo.";
const char* const plainHTTPText = "o endereço do serviço não usa HTTPS";
const char* const badAddressText = "endereço inválido";
const char* const noChannelText = "nenhum meio de rede disponível";

// Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
std::string repairedUTF8(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // A sizing pass: with no destination ICU only counts the UTF-16 units needed and reports
  // U_BUFFER_OVERFLOW_ERROR, which is the expected outcome here and not a failure.
  u_strFromUTF8WithSub(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                       &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return {};
  }
  std::u16string utf16(static_cast<std::size_t>(units), u'\0');
  // The sizing pass left an error in the status, and ICU would return without converting if it
  // were not cleared.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), units, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) {
    return {};
  }
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, utf16.data(), units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return {};
  }
  // Sized without room for a terminator. ICU then sets a warning, which U_FAILURE does not count
  // as an error.
  std::string result(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), length, nullptr, utf16.data(), units, &status);
  return U_FAILURE(status) ? std::string() : result;
}

// The cut counts bytes and can split a character, so the repair comes after it. With 299 ASCII
// bytes followed by a two-byte "é", byte 300 is a lone lead byte and becomes one U+FFFD, giving
// 302 bytes.
std::string excerpt(std::string_view body) { return repairedUTF8(body.substr(0, excerptBytes)); }

// Expects a status outside 2xx. 429 and 401 get kinds of their own; any other status keeps its
// number and the start of the body.
VumoAPI::APIError classify(const http::Answer& answer) {
  const long status = answer.status;
  const std::string& body = answer.body;
  if (status == 429) {
    std::optional<std::chrono::seconds> wait;
    if (answer.retryAfter) {
      // Retry-After may hold a date instead of a number of seconds, so the current time is needed
      // to turn it into a delay.
      wait = http::retryAfterDelay(*answer.retryAfter, std::chrono::system_clock::now());
    }
    return VumoAPI::APIError::tooManyAttempts(wait);
  }
  if (status == 401) {
    // A 401 can mean a wrong password or a token no longer accepted. The code is searched for as
    // plain text anywhere in the body, so this works whether or not the body is valid JSON.
    return repairedUTF8(body).find("invalid_credentials") != std::string::npos
               ? VumoAPI::APIError::invalidCredentials()
               : VumoAPI::APIError::unauthorized();
  }
  return VumoAPI::APIError::server(static_cast<int>(status), excerpt(body));
}

// A bearer request on a client without a token goes out with no Authorization header; it is not
// stopped here.
std::vector<std::pair<std::string, std::string>> ownHeaders(const VumoAPI& api, bool json,
                                                            VumoAPI::Auth auth) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (json) {
    headers.emplace_back("Content-Type", "application/json");
  }
  headers.emplace_back("User-Agent", api.userAgent);
  if (auth == VumoAPI::Auth::bearer && api.token) {
    headers.emplace_back("Authorization", "Bearer " + *api.token);
  }
  return headers;
}

// Keeps three outcomes apart: a missing or null field is an empty optional, text is its value, and
// any other type is an error.
Expected<std::optional<std::string>, VumoAPI::CodingError> optionalText(const nlohmann::json& object,
                                                                        const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return std::nullopt;
  }
  if (!found->is_string()) {
    return unexpected(VumoAPI::CodingError{unreadableAnswerText});
  }
  return found->get<std::string>();
}

}  // namespace

namespace detail {

// Parsing runs with exceptions off, so malformed JSON comes back as a discarded value. The token
// is required, while the user may be missing or null. A user that is present must be well formed:
// {"token":"t","user":{"name":null}} gives a user with neither name nor email, but "name":5 makes
// the whole answer unreadable.
Expected<VumoAPI::Session, VumoAPI::CodingError> decodeSession(const std::string& body) {
  const auto document = nlohmann::json::parse(body, nullptr, false);
  const VumoAPI::CodingError unreadable{unreadableAnswerText};
  if (document.is_discarded() || !document.is_object()) {
    return unexpected(unreadable);
  }
  const auto token = document.find("token");
  if (token == document.end() || !token->is_string()) {
    return unexpected(unreadable);
  }
  VumoAPI::Session session{token->get<std::string>(), std::nullopt};
  const auto user = document.find("user");
  if (user == document.end() || user->is_null()) {
    return session;
  }
  if (!user->is_object()) {
    return unexpected(unreadable);
  }
  auto name = optionalText(*user, "name");
  auto email = optionalText(*user, "email");
  if (!name || !email) {
    return unexpected(unreadable);
  }
  session.user = VumoAPI::User{std::move(*name), std::move(*email)};
  return session;
}

// More lenient than decodeSession(): a name or email of the wrong type is dropped and the rest is
// kept. A user object with neither still gives a User with both fields empty, not none.
std::optional<VumoAPI::User> decodeSummaryUser(const nlohmann::json& summary) {
  const auto user = summary.find("user");
  if (user == summary.end() || !user->is_object()) {
    return std::nullopt;
  }
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto field = user->find(key);
    if (field == user->end() || !field->is_string()) {
      return std::nullopt;
    }
    return field->get<std::string>();
  };
  return VumoAPI::User{text("name"), text("email")};
}

// Strips every slash at the seam and adds one back: "base//" and "/x/" give "base/x/". An empty
// path still leaves the final slash.
std::string joinedURL(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

Expected<http::Answer, VumoAPI::APIError> exchange(const VumoAPI& api, const VumoAPI::Request& request) {
  // Checked here as well as by the channel, so that an address the check
  // below cannot read is never sent.
  if (!http::isWebURL(request.url)) {
    return unexpected(VumoAPI::APIError::network(badAddressText));
  }
  // Nothing the agent sends (the token, the password, a day's usage) may
  // travel in the clear across a network.
  if (http::isPlainRemote(request.url)) {
    return unexpected(VumoAPI::APIError::network(plainHTTPText));
  }
  // Checked after the address, so a bad address is reported as such even when there is no channel.
  if (!api.transport.channel) {
    return unexpected(VumoAPI::APIError::network(noChannelText));
  }
  // The values are given by position, so their order must follow the fields of http::Exchange.
  http::Exchange exchange{request.method,       request.url,
                          request.headers,      request.body,
                          request.timeout,      api.transport.deadline,
                          api.transport.caFile, api.transport.maxAnswerBytes};
  auto answer = api.transport.channel->perform(exchange);
  if (!answer) {
    // A refusing proxy gets its own kind, with its host as the text, so that the message can name
    // it.
    if (answer.error().refusingProxy) {
      return unexpected(VumoAPI::APIError::proxyRefused(std::move(*answer.error().refusingProxy)));
    }
    return unexpected(VumoAPI::APIError::network(std::move(answer.error().text)));
  }
  // A redirect status that reaches this point is an error too.
  if (answer->status < 200 || answer->status > 299) {
    return unexpected(classify(*answer));
  }
  return std::move(*answer);
}

// Only for answers whose body is read.
Expected<std::string, VumoAPI::APIError> wholeBody(const Expected<http::Answer, VumoAPI::APIError>& answer) {
  // A failed exchange passes through with its error unchanged, so callers can wrap exchange()
  // directly and check once.
  if (!answer) {
    return unexpected(answer.error());
  }
  if (!answer->bodyComplete) {
    // A body that must be read, cut short, cannot be trusted.
    return unexpected(VumoAPI::APIError::server(static_cast<int>(answer->status), excerpt(answer->body)));
  }
  return answer->body;
}

// The one failure is a JSON value that cannot be written as text, and it is found here, before
// anything is sent.
Expected<VumoAPI::Request, VumoAPI::Error> postRequest(const VumoAPI& api, std::string_view path,
                                                       const nlohmann::json& json, VumoAPI::Auth auth) {
  VumoAPI::Request request;
  request.method = "POST";
  request.url = joinedURL(api.baseURL, path);
  request.timeout = api.transport.postTimeout;
  request.headers = ownHeaders(api, true, auth);
  auto body = VumoAPI::body(json);
  if (!body) {
    return unexpected(body.error());
  }
  request.body = std::move(*body);
  return request;
}

nlohmann::json objectOrEmpty(const std::string& body) {
  // Parsing is iterative, but copying a value recurses once per level (the app copies the summary
  // out of its future): an answer nested deeper than any real one counts as no object at all.
  bool tooDeep = false;
  auto document = nlohmann::json::parse(
      body,
      [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // The root has depth 0 and a value directly inside it depth 1, so a value inside 128
        // containers passes and one inside 129 does not. Once set, the flag stays set, and the
        // parser drops what follows instead of building it.
        tooDeep = tooDeep || depth > maxAnswerDepth;
        return !tooDeep;
      },
      false);
  if (tooDeep || document.is_discarded() || !document.is_object()) {
    return nlohmann::json::object();
  }
  return document;
}

}  // namespace detail

// The factories fill in only what their kind uses. The text field changes meaning with the kind:
// an excerpt of the body for server, the reason for network, the proxy's host for proxyRefused.
VumoAPI::APIError VumoAPI::APIError::server(int status, std::string excerpt) {
  return {Case::server, status, std::move(excerpt), std::nullopt};
}
VumoAPI::APIError VumoAPI::APIError::network(std::string text) {
  return {Case::network, 0, std::move(text), std::nullopt};
}
VumoAPI::APIError VumoAPI::APIError::invalidCredentials() {
  return {Case::invalidCredentials, 0, {}, std::nullopt};
}
VumoAPI::APIError VumoAPI::APIError::proxyRefused(std::string proxyHost) {
  return {Case::proxyRefused, 0, std::move(proxyHost), std::nullopt};
}
VumoAPI::APIError VumoAPI::APIError::unauthorized() { return {Case::unauthorized, 0, {}, std::nullopt}; }
VumoAPI::APIError VumoAPI::APIError::tooManyAttempts(std::optional<std::chrono::seconds> retryAfter) {
  return {Case::tooManyAttempts, 0, {}, retryAfter};
}

std::string VumoAPI::APIError::errorDescription() const {
  // The excerpt of a server error is left out of its message; only the status is shown. There is
  // no default branch, so a compiler can warn when a new kind has no wording.
  switch (kind) {
    case Case::server:
      return "O Vumo respondeu com erro " + std::to_string(statusCode) + ".";
    case Case::network:
      return "Sem conexão com o Vumo (" + text + ").";
    case Case::invalidCredentials:
      return "E-mail ou senha incorretos.";
    case Case::unauthorized:
      return "Sessão expirada. Entre de novo.";
    case Case::tooManyAttempts:
      return "Muitas tentativas. Aguarde alguns minutos.";
    case Case::proxyRefused:
      return "O proxy " + text + " recusou a conexão com o Vumo.";
  }
  return {};
}

std::string errorDescription(const VumoAPI::Error& error) {
  if (const auto* api = std::get_if<VumoAPI::APIError>(&error)) {
    return api->errorDescription();
  }
  return std::get<VumoAPI::CodingError>(error).description;
}

VumoAPI::VumoAPI(std::string baseURL, std::optional<std::string> token, std::string userAgent)
    : baseURL(std::move(baseURL)), token(std::move(token)), userAgent(std::move(userAgent)) {}

const std::string& VumoAPI::defaultBaseURL() {
  // Built once, on first use, so the returned reference stays valid for later callers.
  static const std::string url(compiledBaseURL);
  return url;
}

bool VumoAPI::isAcceptableBaseURL(std::string_view url) { return http::isAcceptableServiceURL(url); }

Expected<std::string, VumoAPI::Error> VumoAPI::body(const nlohmann::json& json) {
  // dump() throws on a string that is not valid UTF-8; the exception stops here and becomes an
  // ordinary error value.
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    return unexpected(CodingError{unwritableBodyText});
  }
}

// Returns the body as it arrived, even if it was cut short, because send() does not look at
// bodyComplete. A caller that must read the whole answer needs wholeBody(), as signIn() does.
Expected<std::string, VumoAPI::Error> VumoAPI::post(std::string_view path, const nlohmann::json& json,
                                                    Auth auth) const {
  auto request = detail::postRequest(*this, path, json, auth);
  if (!request) {
    return unexpected(request.error());
  }
  auto body = send(*request);
  if (!body) {
    return unexpected(body.error());
  }
  return std::move(*body);
}

Expected<std::string, VumoAPI::APIError> VumoAPI::send(const Request& request) const {
  auto answer = detail::exchange(*this, request);
  if (!answer) {
    return unexpected(answer.error());
  }
  // The status is what counts: an oversized body the caller does not read is no failure.
  return std::move(answer->body);
}

Expected<VumoAPI::Session, VumoAPI::Error> VumoAPI::signIn(const std::string& email,
                                                           const std::string& password) const {
  // Auth::none keeps a token from an earlier session out of the sign-in request.
  auto request = detail::postRequest(*this, "api/mobile/session", {{"email", email}, {"password", password}},
                                     Auth::none);
  if (!request) {
    return unexpected(request.error());
  }
  // The token is in the body, so a truncated answer is an error here although its status was 2xx.
  auto body = detail::wholeBody(detail::exchange(*this, *request));
  if (!body) {
    return unexpected(body.error());
  }
  auto session = detail::decodeSession(*body);
  if (!session) {
    return unexpected(session.error());
  }
  return std::move(*session);
}

// An error means the request failed or its body was cut short. Success with no user means a 2xx
// answer held no user object, which includes a body that is not JSON, since objectOrEmpty() turns
// that into {}.
Expected<std::optional<VumoAPI::User>, VumoAPI::APIError> VumoAPI::whoAmI() const {
  Request request;
  request.method = "GET";
  request.url = detail::joinedURL(baseURL, "api/mobile/summary");
  request.timeout = transport.getTimeout;
  request.headers = ownHeaders(*this, false, Auth::bearer);
  auto body = detail::wholeBody(detail::exchange(*this, request));
  if (!body) {
    return unexpected(body.error());
  }
  return detail::decodeSummaryUser(detail::objectOrEmpty(*body));
}

// The returned address contains the token itself, so handle it with the same care as the token.
// Without a token there is no address.
std::optional<std::string> VumoAPI::dashboardURL() const {
  if (!token) {
    return std::nullopt;
  }
  return http::withQueryItem(detail::joinedURL(baseURL, "mobile/enter"), "token", *token);
}

std::string VumoAPI::googleLoginURL() const { return detail::joinedURL(baseURL, "mobile/login"); }

}  // namespace vumo
