/*
 * Turns bundle identifiers into the names shown to the user. Loading copies the built-in table and
 * lays the entries of a user's JSON file over it; a lookup tries that table first and otherwise
 * derives a name from the identifier's dotted parts. Both the file's text and the identifier
 * looked up pass through the same normalisation, which is what lets keys match byte for byte. The
 * user file counts as a whole or not at all: if it cannot be read, or is not one flat object of
 * strings, the built-in names stand alone.
 */
#include "vumo/AppNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "UnicodeText.h"
#include "vumo/Common.h"

namespace vumo {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass for
// ASCII. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Outside text enters as NFC UTF-8 (ill-formed bytes become U+FFFD), so names that look the same
// compare equal byte for byte.
std::string nfc(std::string_view text) { return unicode::canonicalUTF8(std::string(text)); }

// ASCII text takes a plain byte loop and skips the round trip through UTF-16. Other text is
// lowered with the root locale, so the result does not depend on the user's language. The result
// is not normalised again; it serves for comparison, not for display.
std::string lowerCased(std::string_view text) {
  if (isASCII(text)) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

// The first character (grapheme cluster) upper-cased with the full mapping of the root locale, so
// every user gets the same name ("ß" gives "SS", "i" gives "I" under any locale).
std::string withFirstUpperCased(const std::string& text) {
  if (text.empty()) {
    return text;
  }
  if (isASCII(text)) {
    std::string result = text;
    // Only a to z change. A name that starts with a digit or a capital is returned as it came, so
    // "99taxis" stays "99taxis".
    if (result[0] >= 'a' && result[0] <= 'z') {
      result[0] = static_cast<char>(result[0] - 'a' + 'A');
    }
    return result;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The fallback when no break iterator can be made: one whole code point. moveIndex32 counts code
  // points, not UTF-16 units, so a surrogate pair is never cut in half.
  int32_t firstEnd = unicode.moveIndex32(0, 1);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && characters) {
    characters->setText(unicode);
    // The first boundary after 0 ends the first cluster. A letter with a combining mark that has
    // no composed form ends at 2, not 1, and is upper-cased together with its mark.
    if (const int32_t end = characters->following(0); end != icu::BreakIterator::DONE) {
      firstEnd = end;
    }
  }
  // This is a read-only alias of unicode's buffer, so unicode has to stay alive and unchanged
  // until the tail is appended below. Upper-casing gives first a buffer of its own.
  icu::UnicodeString first = unicode.tempSubString(0, firstEnd);
  first.toUpper(icu::Locale::getRoot());
  // The tail is cut from unicode, not from first, because upper-casing can change the length: for
  // "ße", firstEnd is 1 while first already holds the two letters "SS", and the result is "SSe".
  first.append(unicode, firstEnd, unicode.length() - firstEnd);
  std::string result;
  first.toUTF8String(result);
  // Changing case and joining the parts can leave a sequence that is no longer in NFC, so the
  // result is normalised once more.
  return nfc(result);
}

// Only the component is lowered, not the list, so an entry of genericSuffixes written with a
// capital could never match.
bool isGenericSuffix(std::string_view component) {
  const std::string lower = lowerCased(component);
  return std::find(AppNames::genericSuffixes.begin(), AppNames::genericSuffixes.end(), lower) !=
         AppNames::genericSuffixes.end();
}

// Splits the identifier at its dots, drops generic components from the end and capitalises the
// last one left: "com.foo.bar" gives "Bar" if "bar" is not a generic suffix. The components are
// views into bundleID, which must outlive them.
std::string derivedName(std::string_view bundleID) {
  std::vector<std::string_view> components;
  std::size_t begin = 0;
  while (begin <= bundleID.size()) {
    // The last part has no dot after it, so npos is held to the size. For "a..b" the dots found
    // are 1, 2 and 4: "a" is kept, the empty part is skipped, "b" is kept, and begin becomes 5,
    // past the size of 4, which ends the loop.
    const std::size_t dot = std::min(bundleID.find('.', begin), bundleID.size());
    if (dot > begin) {
      components.push_back(bundleID.substr(begin, dot - begin));
    }
    begin = dot + 1;
  }
  // The first component is never dropped, so an identifier made of generic words alone still
  // yields a name.
  while (components.size() >= 2 && isGenericSuffix(components.back())) {
    components.pop_back();
  }
  // No components means the identifier was empty or held only dots; it is then used as it is.
  return withFirstUpperCased(std::string(components.empty() ? bundleID : components.back()));
}

// A user file larger than this is not a list of app names.
constexpr off_t maxUserFileSize = 4 * 1024 * 1024;

// Gives the whole contents, or nothing when the file cannot be opened, is not a regular file or is
// over the limit. An empty file gives an empty string, which the parser then refuses.
std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO or device at the path cannot stall loading.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> contents;
  struct stat info {};
  // The open descriptor is examined, not the path, so the checks apply to the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxUserFileSize) {
    // The one extra byte reveals growth: a file of exactly 4194304 bytes leaves it unfilled and is
    // accepted, while a 4194305th byte fills the buffer and the contents are refused below.
    std::string buffer(static_cast<std::size_t>(maxUserFileSize) + 1, '\0');
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (got <= 0) {
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    if (filled <= static_cast<std::size_t>(maxUserFileSize)) {  // grew while being read: not trusted
      buffer.resize(filled);
      contents = std::move(buffer);
    }
  }
  ::close(fd);
  return contents;
}

// Accepts exactly one object whose members are all strings and stops at the first thing that is
// not, so nesting depth never grows past one.
class NamesReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // After a failed parse this holds whatever came before the failure, so use it only once
  // sax_parse has returned true.
  AppNames::Table entries;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    // A file that is just a JSON string arrives here with no object open and is refused.
    if (!inObject_ || !key_) {
      return false;
    }
    // The last entry wins when a key is repeated, and also when two spellings become the same key
    // once normalised.
    entries.insert_or_assign(nfc(*key_), nfc(value));
    key_.reset();
    return true;
  }
  bool start_object(std::size_t) override {
    if (inObject_ || done_) {
      return false;
    }
    inObject_ = true;
    return true;
  }
  bool key(string_t& value) override {
    key_ = value;
    return true;
  }
  bool end_object() override {
    inObject_ = false;
    done_ = true;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  // Returning false makes sax_parse report malformed text as a plain failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool inObject_ = false;
  bool done_ = false;
  // The member name waiting for its value, kept as read and normalised only when the value
  // arrives.
  std::optional<std::string> key_;
};

// An empty object gives an empty table, which is a success; nothing is returned only when the file
// is unreadable or refused.
std::optional<AppNames::Table> readUserTable(const std::filesystem::path& file) {
  const std::optional<std::string> contents = readSmallFile(file);
  if (!contents) {
    return std::nullopt;
  }
  NamesReader reader;
  try {
    // The parse is strict by default, so anything but white space after the closing brace also
    // fails the file.
    if (!nlohmann::json::sax_parse(*contents, &reader)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A member is not moved implicitly on return; without the move the whole table would be copied.
  return std::move(reader.entries);
}

}  // namespace

// The keys are taken as they are, so the caller must supply them in NFC or name() will not find
// them.
AppNames::AppNames(Table table) : table(std::move(table)) {}

// Built on the first call and shared from then on. These literals do not pass through nfc(), so
// new entries must be typed in composed form. Several identifiers may share a name, as
// com.nu.iphone and com.nubank.nuconta do.
const AppNames::Table& AppNames::builtIn() {
  static const Table table = {
      {"ai.perplexity.app", "Perplexity"},
      {"br.com.bradesco.next", "next"},
      {"br.com.brainweb.ifood", "iFood"},
      {"br.com.gabba.Caixa", "CAIXA"},
      {"br.com.intermedium", "Inter"},
      {"br.com.itau.varejo", "Itaú"},
      {"br.com.nubank.nu", "Nubank"},
      {"br.com.santander.way", "Santander Way"},
      {"br.com.voeazul", "Azul"},
      {"br.gov.meugovbr", "gov.br"},
      {"br.jus.tse.eleitoral.e-titulo", "e-Título"},
      {"com.3mosquitos.MercadoLibre", "Mercado Livre"},
      {"com.99taxis.cliente", "99"},
      {"com.activision.callofduty.shooter", "Call of Duty"},
      {"com.airbnb.app", "Airbnb"},
      {"com.alibaba.aliexpresshd", "AliExpress"},
      {"com.amazon.Amazon", "Amazon"},
      {"com.amazon.aiv.AIVApp", "Prime Video"},
      {"com.amazon.echo", "Alexa"},
      {"com.anthropic.claude", "Claude"},
      {"com.apple.AppStore", "App Store"},
      {"com.apple.Bridge", "Watch"},
      {"com.apple.DocumentsApp", "Arquivos"},
      {"com.apple.Fitness", "Fitness"},
      {"com.apple.GenerativePlaygroundApp", "Image Playground"},
      {"com.apple.Health", "Saúde"},
      {"com.apple.Home", "Casa"},
      {"com.apple.InCallService", "Telefone (chamada)"},
      {"com.apple.Magnifier", "Lupa"},
      {"com.apple.Maps", "Mapas"},
      {"com.apple.MobileAddressBook", "Contatos"},
      {"com.apple.MobileSMS", "Mensagens"},
      {"com.apple.Music", "Música"},
      {"com.apple.Passbook", "Carteira"},
      {"com.apple.PassbookUIService", "Carteira"},
      {"com.apple.Passwords", "Senhas"},
      {"com.apple.Preferences", "Ajustes"},
      {"com.apple.Translate", "Traduzir"},
      {"com.apple.VoiceMemos", "Gravador"},
      {"com.apple.calculator", "Calculadora"},
      {"com.apple.camera", "Câmera"},
      {"com.apple.compass", "Bússola"},
      {"com.apple.facetime", "FaceTime"},
      {"com.apple.findmy", "Buscar"},
      {"com.apple.freeform", "Freeform"},
      {"com.apple.iBooks", "Livros"},
      {"com.apple.journal", "Diário"},
      {"com.apple.measure", "Medida"},
      {"com.apple.mobilecal", "Calendário"},
      {"com.apple.mobilemail", "Mail"},
      {"com.apple.mobilenotes", "Notas"},
      {"com.apple.mobilephone", "Telefone"},
      {"com.apple.mobilesafari", "Safari"},
      {"com.apple.mobileslideshow", "Fotos"},
      {"com.apple.mobiletimer", "Relógio"},
      {"com.apple.news", "News"},
      {"com.apple.podcasts", "Podcasts"},
      {"com.apple.reminders", "Lembretes"},
      {"com.apple.shortcuts", "Atalhos"},
      {"com.apple.stocks", "Bolsa"},
      {"com.apple.tips", "Dicas"},
      {"com.apple.tv", "TV"},
      {"com.apple.weather", "Tempo"},
      {"com.atebits.Tweetie2", "X"},
      {"com.atlassian.trello", "Trello"},
      {"com.azurgames.stackball", "Stack Ball"},
      {"com.bb.bbapp", "BB"},
      {"com.bradesco", "Bradesco"},
      {"com.bumble.app", "Bumble"},
      {"com.burbn.barcelona", "Threads"},
      {"com.burbn.instagram", "Instagram"},
      {"com.byd.BydAutoLink", "BYD"},
      {"com.c6bank.app", "C6 Bank"},
      {"com.canva.canvaeditor", "Canva"},
      {"com.capcut.CapCut", "CapCut"},
      {"com.chess.iphone", "Chess"},
      {"com.disney.disneyplus", "Disney+"},
      {"com.dts.freefireth", "Free Fire"},
      {"com.duckduckgo.mobile.ios", "DuckDuckGo"},
      {"com.duolingo.DuolingoMobile", "Duolingo"},
      {"com.ekstech.ekaza", "Ekaza"},
      {"com.facebook.Facebook", "Facebook"},
      {"com.facebook.Messenger", "Messenger"},
      {"com.github.stormbreaker.prod", "GitHub"},
      {"com.globo.globoplay", "Globoplay"},
      {"com.google.Authenticator", "Google Authenticator"},
      {"com.google.Chromecast", "Google Home"},
      {"com.google.Docs", "Google Docs"},
      {"com.google.Drive", "Google Drive"},
      {"com.google.Gmail", "Gmail"},
      {"com.google.GoogleMobile", "Google"},
      {"com.google.Maps", "Google Maps"},
      {"com.google.Sheets", "Google Sheets"},
      {"com.google.calendar", "Google Agenda"},
      {"com.google.chrome.ios", "Chrome"},
      {"com.google.gemini", "Gemini"},
      {"com.google.ios.youtube", "YouTube"},
      {"com.google.ios.youtubemusic", "YouTube Music"},
      {"com.google.meet", "Google Meet"},
      {"com.google.photos", "Google Fotos"},
      {"com.hbo.hbonow", "Max"},
      {"com.ifood.restaurantes", "iFood"},
      {"com.innersloth.amongus", "Among Us"},
      {"com.intelbras.isiclite", "Intelbras iSIC Lite"},
      {"com.itau.iphone.varejo", "Itaú"},
      {"com.itau.itaucard", "Itaú Cartões"},
      {"com.king.candycrushsaga", "Candy Crush"},
      {"com.kwai.video", "Kwai"},
      {"com.lgeha.nuts", "LG ThinQ"},
      {"com.linkedin.LinkedIn", "LinkedIn"},
      {"com.magazineluiza.magalu", "Magalu"},
      {"com.mercadopago.wallet", "Mercado Pago"},
      {"com.microsoft.Office.Excel", "Excel"},
      {"com.microsoft.Office.Outlook", "Outlook"},
      {"com.microsoft.Office.Word", "Word"},
      {"com.microsoft.copilot", "Copilot"},
      {"com.microsoft.skype.teams", "Teams"},
      {"com.netflix.Netflix", "Netflix"},
      {"com.nike.nikeplus-gps", "Nike Run Club"},
      {"com.notion.notion", "Notion"},
      {"com.nu.iphone", "Nubank"},
      {"com.nubank.nuconta", "Nubank"},
      {"com.openai.chat", "ChatGPT"},
      {"com.picpay", "PicPay"},
      {"com.pinterest", "Pinterest"},
      {"com.rappi.consumer", "Rappi"},
      {"com.reddit.Reddit", "Reddit"},
      {"com.roblox.robloxmobile", "Roblox"},
      {"com.shopee.br", "Shopee"},
      {"com.spotify.client", "Spotify"},
      {"com.strava.stravaride", "Strava"},
      {"com.supercell.magic", "Clash Royale"},
      {"com.supercell.scroll", "Clash of Clans"},
      {"com.tinder.Tinder", "Tinder"},
      {"com.tinyspeck.chatlyio", "Slack"},
      {"com.toyopagroup.picaboo", "Snapchat"},
      {"com.transferwise.Transferwise", "Wise"},
      {"com.tuya.smart", "Tuya Smart"},
      {"com.ubercab.UberClient", "Uber"},
      {"com.ubercab.UberEats", "Uber Eats"},
      {"com.waze.iphone", "Waze"},
      {"com.xiaomi.mihome", "Mi Home"},
      {"com.zhiliaoapp.musically", "TikTok"},
      {"io.voodoo.paper2", "Paper.io 2"},
      {"net.whatsapp.WhatsApp", "WhatsApp"},
      {"net.whatsapp.WhatsAppSMB", "WA Business"},
      {"ph.telegra.Telegraph", "Telegram"},
      {"pinterest", "Pinterest"},
      {"us.zoom.videomeetings", "Zoom"},
  };
  return table;
}

AppNames AppNames::load() { return load(userFile()); }

// A user entry replaces the built-in one with the same identifier or adds a new one; the other
// built-in entries remain.
AppNames AppNames::load(const std::filesystem::path& file) {
  Table table = builtIn();
  if (std::optional<Table> user = readUserTable(file)) {
    for (auto& [bundleID, name] : *user) {
      table.insert_or_assign(bundleID, std::move(name));
    }
  }
  return AppNames(std::move(table));
}

// The identifier is normalised before the search because the table's keys are. A table value wins
// even when it is empty; derivation is only for identifiers the table lacks.
std::string AppNames::name(std::string_view bundleID) const {
  const std::string id = nfc(bundleID);
  if (!table.empty()) {
    if (const auto found = table.find(id); found != table.end()) {
      return found->second;
    }
  }
  return derivedName(id);
}

}  // namespace vumo
