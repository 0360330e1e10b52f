/*
 * Deals with the command line before the windowed application is made. takeCallbacks() comes
 * first, because it removes the login addresses from argv and its result is an argument of
 * answer(). answer() handles what only prints or talks to the running agent and returns an exit
 * code; no value means the start goes on. displayAvailable() is a cheap check of the environment
 * and arguments, and a WindowSystemStart object catches the displays that turn out not to work.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// The options are members so that the same objects serve to register them and, later, to ask
// isSet(). They are initialised before the constructor body, which registers them.
struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Mostra esta ajuda e sai.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Mostra a versão do Vumo e sai.")};
  QCommandLineOption sendNow{QStringLiteral("send-now"),
                             QStringLiteral("Pede ao Vumo em execução que envie os dias agora.")};
  QCommandLineOption status{QStringLiteral("status"),
                            QStringLiteral("Mostra o que o painel do Vumo em execução diz.")};
  QCommandLineOption json{QStringLiteral("json"),
                          QStringLiteral("Com --status: o estado em JSON (fase, conta, última verificação, "
                                         "dias aguardando o iPhone e último erro).")};
  QCommandLineOption quit{QStringLiteral("quit"), QStringLiteral("Encerra o Vumo em execução.")};

  Parser() {
    parser.setApplicationDescription(
        QStringLiteral("Envia o tempo de tela do seu iPhone para o Vumo. Fica na área de notificação."));
    // Without this mode "-platform" would be read as a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    for (const QCommandLineOption* command : {&sendNow, &status, &json, &quit}) parser.addOption(*command);
    for (const QtOption& qt : qtOptions) {
      QCommandLineOption option(QString::fromLatin1(qt.name));
      // QCommandLineParser lets an option take a value only if it has a value name. Without one,
      // the "offscreen" of "-platform offscreen" would count as a positional argument.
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
  // Flushed at once because startHandler() leaves through std::_Exit, which need not write out
  // buffered text.
  std::fflush(stream);
}

bool asksTheAgent(const Parser& parser) {
  return parser.parser.isSet(parser.sendNow) || parser.parser.isSet(parser.status) ||
         parser.parser.isSet(parser.json) || parser.parser.isSet(parser.quit);
}

// A line of the agent's that a terminal shows as it is: no control or
// formatting characters, which could move the cursor or reorder the text.
QString terminalLine(const QString& line) {
  QString shown;
  for (const QChar c : line) {
    // Escape (U+001B) is a control character and the right-to-left override (U+202E) a format one.
    // For a colour sequence only the escape itself goes, and the harmless "[31m" stays. Surrogate
    // halves have a category of their own, so emoji pass whole.
    const QChar::Category category = c.category();
    if (category != QChar::Other_Control && category != QChar::Other_Format) shown.append(c);
  }
  return shown;
}

QString unreachedText(AppInstance::Reach reach) {
  switch (reach) {
    case AppInstance::Reach::noBus:
      return QStringLiteral(
          "vumo: não há barramento de sessão nesta sessão; o Vumo não pode ser alcançado.\n");
    case AppInstance::Reach::notRunning:
      return QStringLiteral("vumo: o Vumo não está em execução.\n");
    case AppInstance::Reach::foreignOwner:
      return QStringLiteral(
          "vumo: o nome do Vumo no barramento de sessão é de um processo de outro usuário; nada foi "
          "enviado.\n");
    // Both leave the switch for the general text below; askTheAgent() asks for a text only when
    // the reach is not answered.
    case AppInstance::Reach::noAnswer:
    case AppInstance::Reach::answered:
      break;
  }
  return QStringLiteral("vumo: o Vumo em execução não respondeu.\n");
}

// --send-now, --status [--json] and --quit, over the running agent's actions.
int askTheAgent(const Parser& parser, bool withAddress) {
  const QCommandLineParser& options = parser.parser;
  // --status and --json count as one command: the two together give 1, while --status with --quit
  // gives 2 and is refused.
  const int commands = int(options.isSet(parser.sendNow)) +
                       int(options.isSet(parser.status) || options.isSet(parser.json)) +
                       int(options.isSet(parser.quit));
  if (commands > 1 || withAddress || !options.positionalArguments().isEmpty()) {
    print(stderr, QStringLiteral("vumo: dê um só comando (--send-now, --status ou --quit), sem endereço.\n"
                                 "Use \"vumo --help\" para ver as opções.\n"));
    // Exit code 2 stands for wrong usage, 1 for an agent that could not be reached or did not
    // answer.
    return 2;
  }
  const QString id = QString::fromUtf8(appId.data(), qsizetype(appId.size()));
  const QString scheme = QString::fromUtf8(callbackScheme.data(), qsizetype(callbackScheme.size()));
  const std::unique_ptr<AppInstance> agent = PlatformServices::instance(id, scheme);
  AppInstance::Reach reach = AppInstance::Reach::noAnswer;
  if (options.isSet(parser.sendNow) || options.isSet(parser.quit)) {
    reach = agent->activateAction(options.isSet(parser.sendNow) ? QStringLiteral("send-now")
                                                                : QStringLiteral("quit"));
    if (reach != AppInstance::Reach::answered) print(stderr, unreachedText(reach));
    return reach == AppInstance::Reach::answered ? 0 : 1;
  }
  // status() reports how far it got through reach, so the text is used only after the check that
  // follows.
  const QString text = agent->status(reach);
  if (reach != AppInstance::Reach::answered) {
    print(stderr, unreachedText(reach));
    return 1;
  }
  // Text that is not a JSON object yields an empty one: --json then prints an empty object, the
  // plain form prints nothing, and both exit with 0.
  QJsonObject document = QJsonDocument::fromJson(text.toUtf8()).object();
  if (options.isSet(parser.json)) {
    // The lines are worded for people; scripts get the fields alone.
    document.remove(QStringLiteral("lines"));
    print(stdout, QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
    return 0;
  }
  QString lines;
  for (const QJsonValue line : document.value(QStringLiteral("lines")).toArray())
    lines += terminalLine(line.toString()) + u'\n';
  print(stdout, lines);
  return 0;
}

// Qt takes a plain function as message handler, with no object to carry state, so the handler to
// pass on to is kept at file level.
QtMessageHandler previousHandler = nullptr;

// The only fatal message while the application object is made is Qt's
// "no platform plugin could be initialized": a display that is set but
// cannot be reached.
void startHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    print(stderr, noDisplayText());
    // Returning from a fatal message would let Qt abort the process. _Exit gives a plain exit code
    // instead and runs no destructors, which matters while the application object is half made.
    std::_Exit(1);
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QStringList takeCallbacks(int& argc, char** argv, const QString& scheme) {
  const QStringList callbacks = PlatformServices::callbackArguments(argumentList(argc, argv), scheme);
  if (callbacks.isEmpty()) return callbacks;
  // argv[0], the program's name, is always kept. If the first of two arguments is a callback, the
  // second moves from argv[2] to argv[1], argv[2] becomes null and argc drops from 3 to 2.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    // The same conversion as in argumentList(), or an address with non-ASCII bytes might not match
    // its own entry.
    if (callbacks.contains(QString::fromLocal8Bit(argv[i]))) {
      // Zeros, not a shorter text: the kernel reads the whole argument area.
      std::memset(argv[i], 0, std::strlen(argv[i]));
      continue;
    }
    argv[kept++] = argv[i];
  }
  // Keeps the rule that argv[argc] is null; kept never exceeds the old argc, so the slot exists.
  argv[kept] = nullptr;
  argc = kept;
  return callbacks;
}

std::optional<int> answer(int argc, char** argv, const QStringList& callbacks) {
  const QStringList arguments = argumentList(argc, argv);
  {
    // A trial parse, which needs no application object. On an ordinary start none may be made
    // here, as the windowed one follows and Qt allows a single one at a time. An unknown option
    // fails the parse and goes on below to get its error text.
    Parser quick;
    if (quick.parser.parse(arguments) && !quick.parser.isSet(quick.help) &&
        !quick.parser.isSet(quick.version) && !asksTheAgent(quick))
      return std::nullopt;
  }
  // Something to print: Qt's own words in it (usage, unknown option) in Portuguese too.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vumo"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(appVersion.data(), qsizetype(appVersion.size())));
  QTranslator qtTexts;
  // Loaded before errorText() or helpText() is called, because Qt translates those words as it
  // produces them. If the file is not found, they stay in English.
  if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                   QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&qtTexts);
  Parser parser;
  // Parses the list copied before QCoreApplication was given argc and argv, so it sees the same
  // arguments as the trial parse.
  if (!parser.parser.parse(arguments)) {
    print(
        stderr,
        QStringLiteral("vumo: %1\nUse \"vumo --help\" para ver as opções.\n").arg(parser.parser.errorText()));
    return 2;
  }
  // Help wins over everything else: "--help --quit" prints the help and leaves the agent running.
  if (parser.parser.isSet(parser.help)) {
    print(stdout, parser.parser.helpText());
    return 0;
  }
  // With a successful parse and neither help nor version set, the trial parse has already shown
  // that an agent command is present.
  if (!parser.parser.isSet(parser.version)) return askTheAgent(parser, !callbacks.isEmpty());
  print(stdout, QStringLiteral("vumo %1\n").arg(QCoreApplication::applicationVersion()));
  return 0;
}

bool displayAvailable(int argc, char** argv) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    // A variable that is set is enough here; no connection is tried. A display that cannot be
    // reached shows up later, in startHandler().
    if (!qEnvironmentVariableIsEmpty(variable)) return true;
  }
  for (int i = 1; i < argc; ++i) {
    // An explicit platform, such as offscreen, may need no display, so the choice is left to Qt.
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  }
  return false;
}

QString noDisplayText() {
  return QStringLiteral(
      "vumo: nenhuma tela disponível. Abra o Vumo dentro de uma sessão gráfica (DISPLAY ou "
      "WAYLAND_DISPLAY).\n");
}

// Must live only while the application object is being made, because startHandler() takes any
// fatal message for a missing display.
WindowSystemStart::WindowSystemStart() { previousHandler = qInstallMessageHandler(startHandler); }

WindowSystemStart::~WindowSystemStart() { qInstallMessageHandler(previousHandler); }

}  // namespace vumo::CommandLine
