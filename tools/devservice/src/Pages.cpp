/*
 * Builds the service's HTML pages as strings: a sign-in form, a dashboard with a bar chart and a
 * table of received days, and a plain message. Each builder makes its section markup and passes it
 * to page(), which adds the head, the styles and the frame. page() escapes the title but inserts
 * the body as it comes, so the builders must run escapeHtml over text they are given. For the
 * dashboard, appsOf reads the stored JSON, and its list feeds both the chart and the totals.
 */
#include "Pages.h"

#include <fmt/format.h>

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vumo::devservice {
namespace {

// Passed to fmt::format as an argument, not as part of the format string, so its braces need no
// doubling.
constexpr const char* style = R"css(
body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;background:#f4f5f7;color:#1d2330}
header{background:#3b2f8f;color:#fff;padding:16px 32px;font-size:20px;font-weight:600}
main{max-width:960px;margin:24px auto;padding:0 24px}
section{background:#fff;border-radius:10px;padding:20px 24px;margin-bottom:20px;box-shadow:0 1px 3px rgba(0,0,0,.08)}
h1{font-size:22px;margin:0 0 12px}h2{font-size:17px;margin:0 0 12px}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:8px 10px;border-bottom:1px solid #e6e8ee}
th{font-size:13px;color:#5b6275;text-transform:uppercase;letter-spacing:.03em}
tr.selected td{background:#eeebff}a{color:#3b2f8f}
form{display:flex;flex-direction:column;gap:12px;max-width:360px}
label{display:flex;flex-direction:column;gap:4px;font-size:14px}
input{font-size:16px;padding:8px 10px;border:1px solid #c8ccd6;border-radius:6px}
button{font-size:16px;padding:10px;border:0;border-radius:6px;background:#3b2f8f;color:#fff;cursor:pointer}
.error{background:#fdecec;color:#9b1c1c;padding:10px 12px;border-radius:6px}
.muted{color:#5b6275}
)css";

std::string page(const std::string& title, const std::string& body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>{}</title><style>{}</style></head><body><header>Vumo</header><main>{}</main></body></html>\n",
      escapeHtml(title), style, body);
}

struct AppSeconds {
  std::string name;
  long long seconds = 0;
};

// Parsing is told not to throw: text that is not JSON, or has no apps array, gives an empty list,
// and entries with a missing or wrongly typed member are left out.
std::vector<AppSeconds> appsOf(const Store::Upload& upload) {
  std::vector<AppSeconds> apps;
  const auto document = nlohmann::json::parse(upload.document, nullptr, false);
  // operator[] on a const object needs the key to exist, so contains() is asked first.
  if (!document.is_object() || !document.contains("apps") || !document["apps"].is_array()) return apps;
  for (const auto& entry : document["apps"]) {
    if (entry.is_object() && entry.value("name", nlohmann::json()).is_string() &&
        entry.value("seconds", nlohmann::json()).is_number_integer()) {
      apps.push_back({entry["name"].get<std::string>(), entry["seconds"].get<long long>()});
    }
  }
  return apps;
}

long long totalOf(const std::vector<AppSeconds>& apps) {
  long long total = 0;
  for (const auto& a : apps) total += a.seconds;
  return total;
}

// Long names are cut at a character boundary so the label stays beside its bar.
std::string shortLabel(const std::string& name) {
  constexpr std::size_t limit = 26;
  if (name.size() <= limit) return name;
  // Counts bytes, not characters. While the first byte to be dropped is a UTF-8 continuation byte
  // (10xxxxxx), the cut moves back. With 25 ASCII letters before a two-byte "é", byte 26 is its
  // second half, so the cut moves to 25 and the whole "é" goes.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "…";
}

std::string barChart(std::vector<AppSeconds> apps) {
  // Equal times fall back to the name, which gives ties a fixed order. Sorting comes before the
  // cut to ten, so the longest ones stay and front() is the maximum.
  std::sort(apps.begin(), apps.end(), [](const AppSeconds& a, const AppSeconds& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.name < b.name;
  });
  if (apps.size() > 10) apps.resize(10);
  if (apps.empty()) return "<p class=\"muted\">Nenhum app neste dia.</p>";
  constexpr int labelWidth = 200, barArea = 560, rowHeight = 34, barHeight = 22;
  // At least 1, so a chart of zero-second apps does not divide by zero below.
  const long long longest = std::max<long long>(apps.front().seconds, 1);
  const int height = static_cast<int>(apps.size()) * rowHeight + 8;
  std::string svg = fmt::format(
      "<svg role=\"img\" aria-label=\"Apps mais usados\" width=\"100%\" viewBox=\"0 0 {} {}\" "
      "xmlns=\"http://www.w3.org/2000/svg\" font-family=\"system-ui,sans-serif\" font-size=\"14\">",
      labelWidth + barArea + 120, height);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const int y = static_cast<int>(i) * rowHeight + 4;
    // Scaled to the longest time: with 7200 s as the longest, 1800 s gives 560 * 1800 / 7200 =
    // 140. The minimum of 2 keeps tiny values visible.
    const int width = std::max(2, static_cast<int>(barArea * apps[i].seconds / longest));
    // The label is shortened before it is escaped, since a later cut could split an entity. The
    // title element holds the full name.
    svg += fmt::format(
        "<g><title>{}</title><text x=\"{}\" y=\"{}\" text-anchor=\"end\" fill=\"#1d2330\">{}</text>"
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"4\" fill=\"#6c5ce7\"/>"
        "<text x=\"{}\" y=\"{}\" fill=\"#5b6275\">{}</text></g>",
        escapeHtml(apps[i].name), labelWidth - 10, y + 16, escapeHtml(shortLabel(apps[i].name)), labelWidth,
        y, width, barHeight, labelWidth + width + 8, y + 16, escapeHtml(formatDuration(apps[i].seconds)));
  }
  return svg + "</svg>";
}

}  // namespace

// Goes over the input once, so an ampersand it writes is not escaped again. The bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Rounds down to whole minutes: 7500 s is 125 min, shown as "2 h 05 min", and 3599 s is "59 min".
std::string formatDuration(long long seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  const long long minutes = seconds / 60;
  if (minutes < 60) return fmt::format("{} min", minutes);
  return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
}

std::string loginPage(const std::string& error, const std::string& email) {
  std::string body = "<section><h1>Entrar no Vumo</h1>";
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + escapeHtml(error) + "</p>";
  body += fmt::format(
      "<form method=\"post\" action=\"/mobile/login\">"
      "<label>E-mail<input type=\"email\" name=\"email\" autocomplete=\"username\" required "
      "value=\"{}\"></label>"
      "<label>Senha<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
      "required></label>"
      "<button type=\"submit\">Entrar</button></form>"
      "<p class=\"muted\">Ao entrar, você volta para o app Vumo.</p></section>",
      escapeHtml(email));
  return page("Entrar no Vumo", body);
}

std::string dashboardPage(const Store::User& user, const std::vector<Store::Upload>& uploads,
                          const std::optional<std::string>& selectedDate,
                          const std::optional<std::string>& selectedDevice) {
  std::string body = fmt::format("<section><h1>Olá, {}</h1><p class=\"muted\">{}</p></section>",
                                 escapeHtml(user.name), escapeHtml(user.email));
  if (uploads.empty()) {
    body += "<section><h2>Dias recebidos</h2><p class=\"muted\">Nenhum dia recebido ainda.</p></section>";
    return page("Painel do Vumo", body);
  }
  // Points into `uploads` and stays on the front entry when no date is given or nothing matches; a
  // device without a date selects nothing. The table marks its row by comparing addresses, so both
  // loops must walk the vector by reference.
  const Store::Upload* selected = &uploads.front();
  for (const auto& u : uploads) {
    if (selectedDate && u.date == *selectedDate && (!selectedDevice || u.device == *selectedDevice)) {
      selected = &u;
      break;
    }
  }
  body += fmt::format("<section><h2>Apps mais usados em {} ({})</h2>{}</section>", escapeHtml(selected->date),
                      escapeHtml(selected->device), barChart(appsOf(*selected)));
  body +=
      "<section><h2>Dias recebidos</h2><table><thead><tr><th>Dia</th><th>Aparelho</th><th>Tempo total</th>"
      "<th>Apps</th><th>Recebido</th></tr></thead><tbody>";
  for (const auto& u : uploads) {
    // The total and the app count cover the whole list, while the chart stops at ten.
    const auto apps = appsOf(u);
    // Percent-encoding keeps a device such as "a&b" inside its own query parameter, as a%26b;
    // escaping then fits the result to the attribute.
    body += fmt::format(
        "<tr{}><td><a href=\"/dashboard?day={}&amp;device={}\">{}</a></td><td>{}</td><td>{}</td><td>{}</td>"
        "<td>{}</td></tr>",
        &u == selected ? " class=\"selected\"" : "", escapeHtml(u.date),
        escapeHtml(httplib::detail::encode_query_param(u.device)), escapeHtml(u.date), escapeHtml(u.device),
        escapeHtml(formatDuration(totalOf(apps))), apps.size(),
        u.received == 1 ? std::string("1 vez") : fmt::format("{} vezes", u.received));
  }
  body += "</tbody></table></section>";
  return page("Painel do Vumo", body);
}

std::string messagePage(const std::string& title, const std::string& text) {
  // page() escapes the title itself, so it gets the raw text; escaping it here too would show
  // entities in the browser's title.
  return page(title, "<section><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(text) +
                         "</p><p><a href=\"/mobile/login\">Entrar</a></p></section>");
}

}  // namespace vumo::devservice
