/*
 * Checks how AppNames turns a bundle identifier into a display name: from a table where the
 * identifier is listed, otherwise by deriving it from the identifier's own components. The
 * derivation tests use an instance with an empty table, and the built-in tests use that same
 * instance to find out which listed names derivation would also give. The UserFile tests write
 * JSON into a temporary folder, load it over the built-in table and compare the resulting tables,
 * so that a rejected file shows as a table equal to the built-in one.
 */
#include "vumo/AppNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "vumo/Common.h"

namespace vumo {
namespace {

// With no entries every lookup misses, so name() has to derive its answer.
const AppNames derivationOnly{AppNames::Table{}};

// Used both as the parameter of the derivation suite and for the spot checks of the built-in
// table.
struct NameCase {
  const char* bundleID;
  const char* expected;
};

class Derivation : public testing::TestWithParam<NameCase> {};

TEST_P(Derivation, NamesFromTheLastMeaningfulComponent) {
  EXPECT_EQ(derivationOnly.name(GetParam().bundleID), GetParam().expected);
}

// Generic words are dropped from the end, whatever their case: com.foo.mobile.app loses app, then
// mobile, and gives Foo. If only such words are there, the first is used, so ios.app gives Ios. A
// word counts only as a whole component, which is why iPhoneNotes stays. Empty components are
// skipped (a..b. gives B), and an identifier made of dots alone comes back unchanged. Each byte
// that is not UTF-8 becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, Derivation,
    testing::Values(NameCase{"com.example.notes", "Notes"}, NameCase{"com.example.myapp.ios", "Myapp"},
                    NameCase{"com.foo.mobile.app", "Foo"}, NameCase{"ios.app", "Ios"}, NameCase{"x", "X"},
                    NameCase{"", ""}, NameCase{"...", "..."}, NameCase{".", "."}, NameCase{"a..b.", "B"},
                    NameCase{"com.example.APP", "Example"}, NameCase{"com.example.iPhone", "Example"},
                    NameCase{"com.apple.iPhone.x", "X"}, NameCase{"com.example.iPhoneNotes", "IPhoneNotes"},
                    NameCase{"com.other.ios.youtube", "Youtube"}, NameCase{"app.client.prod", "App"},
                    // Full case mapping of the root locale, for every user alike.
                    NameCase{"de.example.ßpiel", "SSpiel"}, NameCase{"com.example.ébano", "Ébano"},
                    NameCase{"com.example.e\xCC\x81"
                             "bano",
                             "Ébano"},  // decomposed input, NFC out
                    NameCase{"com.example.ǆemal", "Ǆemal"}, NameCase{"com.example.日本", "日本"},
                    NameCase{"com.example.\xFF\xFEz", "\xEF\xBF\xBD\xEF\xBF\xBDz"}));

// Turkish rules capitalise i to a dotted İ, so a mapping that followed the user's locale would
// give İstanbul. The root mapping takes both i and dotless ı to a plain I.
TEST(AppNamesDerivation, UpperCasesTheSameUnderATurkishLocale) {
  // Each test runs in its own process, so this environment is what the Unicode library starts
  // with. The locale may not be installed; the name must not depend on it either way.
  setenv("LC_ALL", "tr_TR.UTF-8", 1);
  setenv("LANG", "tr_TR.UTF-8", 1);
  // The empty name makes the C library read the variables set above; if the locale is not
  // installed the call fails and the locale stays as it was.
  std::setlocale(LC_ALL, "");
  EXPECT_EQ(derivationOnly.name("com.example.istanbul"), "Istanbul");
  EXPECT_EQ(derivationOnly.name("com.example.\xC4\xB1spanak"), "Ispanak");  // dotless i
  // Only the C library's locale is put back; the two variables stay set for the rest of the
  // process.
  std::setlocale(LC_ALL, "C");
}

// The entries whose listed name is the one the identifier derives to.
const char* const derivedEntries[] = {"ai.perplexity.app",
                                      "com.airbnb.app",
                                      "com.amazon.Amazon",
                                      "com.anthropic.claude",
                                      "com.apple.Fitness",
                                      "com.apple.freeform",
                                      "com.apple.news",
                                      "com.apple.podcasts",
                                      "com.atlassian.trello",
                                      "com.bradesco",
                                      "com.bumble.app",
                                      "com.burbn.instagram",
                                      "com.capcut.CapCut",
                                      "com.chess.iphone",
                                      "com.ekstech.ekaza",
                                      "com.facebook.Facebook",
                                      "com.facebook.Messenger",
                                      "com.globo.globoplay",
                                      "com.google.Gmail",
                                      "com.google.chrome.ios",
                                      "com.google.gemini",
                                      "com.linkedin.LinkedIn",
                                      "com.magazineluiza.magalu",
                                      "com.microsoft.Office.Excel",
                                      "com.microsoft.Office.Outlook",
                                      "com.microsoft.Office.Word",
                                      "com.microsoft.copilot",
                                      "com.microsoft.skype.teams",
                                      "com.netflix.Netflix",
                                      "com.notion.notion",
                                      "com.pinterest",
                                      "com.reddit.Reddit",
                                      "com.spotify.client",
                                      "com.tinder.Tinder",
                                      "com.waze.iphone",
                                      "net.whatsapp.WhatsApp",
                                      "pinterest"};

TEST(AppNamesBuiltIn, HoldsTheListedEntries) {
  const AppNames::Table& table = AppNames::builtIn();
  // Pins the size, so adding or removing a built-in entry means changing this number too.
  EXPECT_EQ(table.size(), 149u);
  // Ties the table to the derivation rules: a change to the generic words or to the capitalisation
  // that alters one of these names fails here. The ASSERT stops the test before at() is asked for
  // an absent key.
  for (const char* bundleID : derivedEntries) {
    ASSERT_TRUE(table.contains(bundleID)) << bundleID;
    EXPECT_EQ(table.at(bundleID), derivationOnly.name(bundleID)) << bundleID;
  }
  // Turns the table round, from name to identifiers, to count how many identifiers share a name.
  // Asking for a name that is not there creates an empty list, so the check fails with size 0.
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [bundleID, name] : table) {
    byName[name].push_back(bundleID);
  }
  EXPECT_EQ(byName["Nubank"].size(), 3u);
  for (const char* shared : {"iFood", "Itaú", "Carteira", "Pinterest"}) {
    EXPECT_EQ(byName[shared].size(), 2u) << shared;
  }
  // Mostly names that derivation could not give: com.github.stormbreaker.prod would become
  // Stormbreaker, and com.google.ios.youtube would become Youtube with a small t.
  const NameCase listed[] = {{"com.apple.mobilesafari", "Safari"},
                             {"com.google.ios.youtube", "YouTube"},
                             {"br.jus.tse.eleitoral.e-titulo", "e-Título"},
                             {"com.apple.camera", "Câmera"},
                             {"com.apple.InCallService", "Telefone (chamada)"},
                             {"pinterest", "Pinterest"},
                             {"com.github.stormbreaker.prod", "GitHub"},
                             {"io.voodoo.paper2", "Paper.io 2"}};
  const AppNames names(table);
  for (const NameCase& c : listed) {
    EXPECT_EQ(names.name(c.bundleID), c.expected) << c.bundleID;
  }
  // Lookup is exact: a case variant is derived instead.
  EXPECT_EQ(names.name("com.apple.MobileSafari"), "MobileSafari");
}

// GoogleTest builds a new fixture object for each test, so no test sees a file another one wrote.
class UserFile : public testing::Test {
 protected:
  // Each call replaces the previous contents, which lets one test try many inputs in turn. The
  // stream is a temporary, closed at the end of its statement, so the bytes are in the file before
  // the caller loads it.
  std::filesystem::path write(const std::string& bytes) {
    const std::filesystem::path file = dir_ / "app_names.json";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  test::TempDir dir_;
};

TEST_F(UserFile, OverlaysTheBuiltInTable) {
  const AppNames names =
      AppNames::load(write(R"({"com.apple.mobilesafari": "Navegador", "com.example.notes": "My Notes"})"));
  EXPECT_EQ(names.name("com.apple.mobilesafari"), "Navegador");
  EXPECT_EQ(names.name("com.example.notes"), "My Notes");
  EXPECT_EQ(names.name("com.apple.Maps"), "Mapas");
  // One key replaces a built-in entry and the other is new, so the table grows by one, not two.
  EXPECT_EQ(names.table.size(), AppNames::builtIn().size() + 1);
}

// The JSON escape is a combining acute accent, so key and name both arrive decomposed. The name
// comes out composed whether the identifier is asked for in composed or decomposed form.
TEST_F(UserFile, KeysAndNamesAreNormalisedToNFC) {
  const AppNames names = AppNames::load(write("{\"com.example.cafe\\u0301\": \"Cafe\\u0301\"}"));
  EXPECT_EQ(names.name("com.example.caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(names.name("com.example.cafe\xCC\x81"), "Caf\xC3\xA9");
}

// The file counts as a whole or not at all. Many inputs start with a valid Navegador entry, so
// keeping the good part of a bad file would make the table differ. The 200000 nested brackets
// check that deep nesting is refused without exhausting the stack.
TEST_F(UserFile, AnyOtherShapeIgnoresTheWholeFile) {
  const std::string bad[] = {
      R"({"com.apple.mobilesafari": "Navegador", "com.example.x": 3})",
      R"({"com.apple.mobilesafari": "Navegador", "com.example.x": null})",
      R"({"com.apple.mobilesafari": "Navegador", "com.example.x": {"a": "b"}})",
      R"({"com.apple.mobilesafari": "Navegador", "com.example.x": ["b"]})",
      R"({"com.apple.mobilesafari": "Navegador", "com.example.x": true})",
      R"([{"com.apple.mobilesafari": "Navegador"}])",
      R"("com.apple.mobilesafari")",
      R"({"com.apple.mobilesafari": "Navegador"} {"a": "b"})",
      R"({"com.apple.mobilesafari": "Navegador")",
      "{\"com.apple.mobilesafari\": \"Nave\xFFgador\"}",
      "\xEF\xBB\xBF\xFF\xFE{}",
      "not json at all",
      "",
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"com.apple.mobilesafari\": \"Navegador\", \"x\": " + std::string(200000, '{'),
  };
  for (const std::string& bytes : bad) {
    // Cut to 80 bytes because the nested inputs are hundreds of thousands of bytes long.
    SCOPED_TRACE(bytes.substr(0, 80));
    const AppNames names = AppNames::load(write(bytes));
    EXPECT_EQ(names.table, AppNames::builtIn());
  }
}

// The text is well-formed JSON with string values only, so its size, just over 8 MiB, is the one
// reason to ignore it.
TEST_F(UserFile, AHugeFileIsIgnored) {
  std::string huge = R"({"com.apple.mobilesafari": "Navegador", "pad": ")";
  huge += std::string(8 * 1024 * 1024, 'a');
  huge += "\"}";
  EXPECT_EQ(AppNames::load(write(huge)).table, AppNames::builtIn());
}

TEST_F(UserFile, MissingOrNotAFileGivesTheBuiltInTable) {
  EXPECT_EQ(AppNames::load(dir_ / "absent.json").table, AppNames::builtIn());
  EXPECT_EQ(AppNames::load(dir_.path()).table, AppNames::builtIn());
  const std::filesystem::path fifo = dir_ / "fifo.json";
  // Must be an ASSERT: without the FIFO the next check would pass merely because the file is
  // absent.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(AppNames::load(fifo).table, AppNames::builtIn());  // must not wait for a writer
}

TEST_F(UserFile, LivesUnderTheConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, which may invalidate the pointer getenv returned. After that
  // the pointer is only compared with null, to tell an unset variable from an empty one.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(AppNames::userFile(), dir_ / "Vumo/app_names.json");
  // Opening an output stream does not create missing folders.
  std::filesystem::create_directories(dir_ / "Vumo");
  std::ofstream(dir_ / "Vumo/app_names.json") << R"({"com.apple.Maps": "Mapa"})";
  EXPECT_EQ(AppNames::load().name("com.apple.Maps"), "Mapa");
  // A relative path does not count as a config folder, so the default under the home folder
  // applies.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(AppNames::userFile(), homeFolder() / ".config/Vumo/app_names.json");
  // The checks above are all EXPECTs, so a failed one still gets here and the variable is
  // restored.
  if (saved != nullptr) {
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace vumo
