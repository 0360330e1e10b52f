#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlatformServices.h"
#include "vumo/Config.h"

namespace vumo::CommandLine {

namespace {

QStringList argumentList(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

// QApplication takes Qt's own options (-platform, -style…) out of argv after
// this parse; they must not count as unknown here.
struct QtOption {
  const char* name;
  bool takesValue;
};
constexpr QtOption qtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"display", true},
    {"geometry", true},        {"style", true},
    {"stylesheet", true},      {"session", true},
    {"reverse", false},        {"nograb", false},
    {"dograb", false},         {"sync", false},
    {"widgetcount", false},
};

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Mostra esta ajuda e sai.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Mostra a versão do Vumo e sai.")};

  Parser() {
    parser.setApplicationDescription(
        QStringLiteral("Envia o tempo de tela do seu iPhone para o Vumo. Fica na área de notificação."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    for (const QtOption& qt : qtOptions) {
      QCommandLineOption option(QString::fromLatin1(qt.name));
      if (qt.takesValue) option.setValueName(QStringLiteral("valor"));
      option.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("endereço"),
                                 QStringLiteral("Endereço vumoapp:// que o navegador devolve no login."),
                                 QStringLiteral("[endereço]"));
  }
};

void print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

QtMessageHandler previousHandler = nullptr;

// The only fatal message while the application object is made is Qt's
// "no platform plugin could be initialized": a display that is set but
// cannot be reached.
void startHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    print(stderr, noDisplayText());
    std::_Exit(1);
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QStringList takeCallbacks(int& argc, char** argv, const QString& scheme) {
  const QStringList callbacks = PlatformServices::callbackArguments(argumentList(argc, argv), scheme);
  if (callbacks.isEmpty()) return callbacks;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (callbacks.contains(QString::fromLocal8Bit(argv[i]))) {
      // Zeros, not a shorter text: the kernel reads the whole argument area.
      std::memset(argv[i], 0, std::strlen(argv[i]));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  argc = kept;
  return callbacks;
}

std::optional<int> answer(int argc, char** argv) {
  const QStringList arguments = argumentList(argc, argv);
  {
    Parser quick;
    if (quick.parser.parse(arguments) && !quick.parser.isSet(quick.help) &&
        !quick.parser.isSet(quick.version))
      return std::nullopt;
  }
  // Something to print: Qt's own words in it (usage, unknown option) in Portuguese too.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vumo"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(appVersion.data(), qsizetype(appVersion.size())));
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                   QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtTexts);
  Parser parser;
  if (!parser.parser.parse(arguments)) {
    print(
        stderr,
        QStringLiteral("vumo: %1\nUse \"vumo --help\" para ver as opções.\n").arg(parser.parser.errorText()));
    return 2;
  }
  if (parser.parser.isSet(parser.help)) {
    print(stdout, parser.parser.helpText());
    return 0;
  }
  print(stdout, QStringLiteral("vumo %1\n").arg(QCoreApplication::applicationVersion()));
  return 0;
}

bool displayAvailable(int argc, char** argv) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!qEnvironmentVariableIsEmpty(variable)) return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  }
  return false;
}

QString noDisplayText() {
  return QStringLiteral(
      "vumo: nenhuma tela disponível. Abra o Vumo dentro de uma sessão gráfica (DISPLAY ou "
      "WAYLAND_DISPLAY).\n");
}

WindowSystemStart::WindowSystemStart() { previousHandler = qInstallMessageHandler(startHandler); }

WindowSystemStart::~WindowSystemStart() { qInstallMessageHandler(previousHandler); }

}  // namespace vumo::CommandLine
