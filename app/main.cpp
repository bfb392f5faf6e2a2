// Program entry of the window: creates the windows, initialises the kernel and the plug-in
// host, scans a command-line target, and runs until the main window closes.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/plugin_source.h"
#include "kernel/kernel.h"
#include "platform/program_path.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "ui/front_end.h"
#include "ui/language.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"

int main(int argc, char** argv) {
  using namespace tarvenor;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvenor AV"));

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
    // The texts' language is fixed before any window is made, for the whole run.
    const TTranslation translation(
        ChooseLanguage(
            ReadLanguageSetting(kernel.FileSystem(), QString::fromStdString(OptionsFileToRead(
                                                         kernel.FileSystem(), front.Files()))),
            LocaleEnvOfProcess()),
        front.TranslationsFolder());
    TMainForm form(front);
    prompts.SetParent(&form);
    front.InitScannerKernel();
    // Further arguments are ignored.
    if (argc > 1 && argv[1][0] != '\0') front.StartScan(argv[1]);
    form.show();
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
