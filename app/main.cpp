// Program entry of the window: creates the windows, initialises the kernel and the plug-in
// host, scans a command-line target, and runs until the main window closes.

#include <QApplication>
#include <chrono>
#include <thread>

#include "app/plugin_source.h"
#include "kernel/kernel.h"
#include "platform/program_path.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "ui/front_end.h"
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
  // The plug-in host may only go once no job runs; a stopped job finishes only the file in hand.
  while (kernel.AnyJobRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetHostKernel(nullptr, nullptr);
  return result;
}
