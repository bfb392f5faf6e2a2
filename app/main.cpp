// Program entry of the window: creates the windows, initialises the kernel and the plug-in
// host, scans a command-line target, and runs until the main window closes. With
// `--notify-scan ID` it first shows the desktop notice of scan history entry ID, and opens the
// window on that entry only when the user asks for it from the notice.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/plugin_source.h"
#include "history/history_db.h"
#include "kernel/kernel.h"
#include "platform/program_path.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "settings/program_files.h"
#include "settings/program_version.h"
#include "ui/desktop_notifier.h"
#include "ui/forms/history_form.h"
#include "ui/forms/main_form.h"
#include "ui/forms/message_boxes.h"
#include "ui/front_end.h"
#include "ui/language.h"

namespace tarvenor {
namespace {

constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: tarvenor [TARGET]\n"
    "       tarvenor --notify-scan ID\n"
    "Opens the Tarvenor AV window. TARGET, when given, is scanned at once: an existing\n"
    "folder (with its whole tree), an existing file, or DRV (the mounted file system that\n"
    "holds the program); anything else starts no scan. Further arguments are ignored.\n"
    "\n"
    "Options:\n"
    "      --notify-scan ID  show the desktop notice of scan history entry ID; the window\n"
    "                     opens on that entry only when the notice's action is chosen\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "Exit status: 0 the window was closed (or the notice was answered, closed or could\n"
    "not be shown), 1 no scan ID in the history, 2 ID is not a positive number.\n";

// `--help` and `--version` as the first argument: their text, printed before anything of the
// window toolkit starts, so that they work where no display is. nullopt for any other use.
std::optional<int> PrintInformation(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("tarvenor (Tarvenor AV %s)\n", kProgramVersion);
    return 0;
  }
  return std::nullopt;
}

// Whether a window can be shown at all: Qt's platform is named, or a Wayland or X display is.
// Without one a window program could not even start.
bool DisplayReachable() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY");
}

// `--notify-scan ID` as the only arguments: ID, a positive decimal number.
std::optional<std::int64_t> ParseNotifyScan(int argc, char** argv) {
  if (argc != 3) return std::nullopt;
  const char* text = argv[2];
  if (*text == '\0' || std::strlen(text) > 18) return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  const std::int64_t id = std::strtoll(text, nullptr, 10);
  return id > 0 ? std::optional(id) : std::nullopt;
}

// The notice of history entry id. True when the user chose "Открыть" (offered only when a
// window can open). A missing entry is said on standard error; a missing notification service
// shows nothing.
bool NotifyScan(std::int64_t id, bool window_possible, int& status) {
  std::optional<HistoryEntry> entry;
  try {
    entry = HistoryDb(DefaultHistoryFile()).Find(id);
  } catch (const HistoryError& e) {
    std::fprintf(stderr, "tarvenor: %s\n", e.what());
  }
  if (!entry) {
    std::fprintf(stderr, "tarvenor: no scan %lld in the history\n", static_cast<long long>(id));
    status = 1;
    return false;
  }
  TDesktopNotifier notifier;
  return NotifyAndWait(notifier, *entry, window_possible, kScanNoticeExpireMs, kScanNoticeMarginMs);
}

// The window, scanning target when it is not null, or showing history entry history_id.
int RunWindow(const char* target, std::optional<std::int64_t> history_id) {
  Kernel kernel;
  PluginHost plugins(kernel);
  // The exported host services act on this kernel and host from now on.
  SetHostKernel(&kernel, &plugins);
  THostPluginSource plugin_source(plugins);
  TQtPrompts prompts;
  int result = 0;
  {
    TFrontEnd front(kernel, prompts,
                    {platform::ProgramFolder(), platform::ProgramPath(), nullptr, nullptr},
                    &plugin_source);
    TMainForm form(front);
    prompts.SetParent(&form);
    front.InitScannerKernel();
    if (target != nullptr && target[0] != '\0') front.StartScan(target);
    form.show();
    if (history_id) {
      QTimer::singleShot(0, &form, [&form, id = *history_id] { form.OpenHistoryEntry(id); });
    }
    result = QApplication::exec();
    // A running scan is abandoned: what it still reports is ignored, and it is asked to stop.
    front.Scan().Shutdown();
  }
  // The plug-in host and the kernel may only go once no job runs (a stopped job finishes only
  // the file in hand) and no plug-in thread is inside a service any more.
  if (!CloseHostServices(kernel, kExitWaitBound)) {
    std::fprintf(stderr,
                 "tarvenor: a scan or a plug-in's work was still running %lld s after the "
                 "window closed; the program ends without waiting for it\n",
                 static_cast<long long>(kExitWaitBound.count()));
    std::fflush(stderr);
    std::_Exit(result);
  }
  return result;
}

}  // namespace
}  // namespace tarvenor

int main(int argc, char** argv) {
  using namespace tarvenor;
  if (const std::optional<int> status = PrintInformation(argc, argv)) return *status;
  const bool notify_mode = argc > 1 && std::strcmp(argv[1], "--notify-scan") == 0;
  const std::optional<std::int64_t> notify_id =
      notify_mode ? ParseNotifyScan(argc, argv) : std::nullopt;
  if (notify_mode && !notify_id) {
    std::fputs("usage: tarvenor --notify-scan ID (the id of a scan history entry)\n", stderr);
    return kExitUsage;
  }
  // The notify-only mode may run where no window can (a service without a display): it then
  // shows the notice without its action.
  const bool window_possible = !notify_mode || DisplayReachable();
  std::unique_ptr<QCoreApplication> app;
  if (window_possible) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Tarvenor AV"));

  // The texts' language is fixed before any text is made, for the whole run.
  platform::FileSystem& fs = platform::FileSystem::Default();
  const std::string folder = platform::ProgramFolder();
  const TTranslation translation(
      ChooseLanguage(ReadLanguageSetting(fs, QString::fromStdString(OptionsFileToRead(
                                                 fs, LocateProgramFiles(fs, folder)))),
                     LocaleEnvOfProcess()),
      QString::fromStdString(folder + "translations/"));

  if (notify_id) {
    int status = 0;
    if (!NotifyScan(*notify_id, window_possible, status)) return status;
    return RunWindow(nullptr, notify_id);
  }
  // Further arguments are ignored.
  return RunWindow(argc > 1 ? argv[1] : nullptr, std::nullopt);
}
