/*
 * Carries out the commands behind the windows: it builds the settings, log, scan control,
 * quarantine, history and signature status around one kernel and lets them work on the same data.
 * InitScannerKernel has to come first, since it reads the settings, loads signatures and plug-ins
 * and creates the start-up job that StartScan uses. Commands on scan results take row numbers,
 * turn them into entry ids before asking the user and look the rows up again afterwards.
 * ShownIfFails is the shared path that turns an exception into a message and a false result.
 */
#include "ui/front_end.h"

#include <exception>
#include <system_error>

#include "codec/display_text.h"
#include "settings/schedule_units.h"
#include "shell/shell_registration.h"
#include "ui/language.h"
#include "ui/text_files.h"

namespace tarvenor {

// The initialisers read config_ and not config, which has been moved from by then. Members are
// initialised in the order the class declares them, so config_ must be declared before files_, and
// settings_, log_, results_ and quarantine_ before the members built from them.
TFrontEnd::TFrontEnd(Kernel& kernel, TUserPrompts& prompts, TFrontEndConfig config,
                     TPluginSource* plugins, QObject* parent)
    : QObject(parent),
      kernel_(kernel),
      prompts_(prompts),
      config_(std::move(config)),
      files_(LocateProgramFiles(kernel.FileSystem(), config_.program_folder,
                                config_.system_databases)),
      plugins_(plugins),
      settings_(kernel.FileSystem()),
      log_(kernel.FileSystem()),
      scan_(kernel, settings_, log_, results_, prompts),
      quarantine_(
          kernel.FileSystem(),
          config_.quarantine_folder.empty() ? DefaultQuarantineFolder() : config_.quarantine_folder,
          settings_, log_, prompts),
      history_(kernel.FileSystem(),
               config_.history_file.empty() ? DefaultHistoryFile() : config_.history_file,
               settings_, log_, prompts, quarantine_),
      signature_status_(kernel, files_.database_folders, log_, config_.signature_updater,
                        config_.clock) {
  settings_.SetReportFolder(files_.report_folder);
  connect(&scan_, &TScanControl::ScanEnded, this, [this] {
    // RecordScan may return no id; the signal goes out only for a scan that was really recorded.
    if (const auto id = history_.RecordScan(scan_, results_)) emit ScanRecorded(*id);
  });
  // CreateDrivesList and StartScan call these two functions without testing them, so empty ones
  // get the platform's defaults here.
  if (!config_.list_drives) config_.list_drives = [] { return platform::ListDrives(); };
  if (!config_.program_drive) {
    std::string program = config_.program_path;
    config_.program_drive = [program] { return platform::MountPointOf(program); };
  }
}

QString TFrontEnd::OptionsFile() const { return QString::fromStdString(files_.options_file); }

QString TFrontEnd::HelpFile() const {
  return QString::fromStdString(config_.program_folder) + HelpFileName(ActiveLanguage());
}

// True only for a regular file at the resolved path. A folder of that name, a path that does not
// resolve or an unreadable status all give false, and the error code is dropped.
bool TFrontEnd::HelpFileFound() {
  platform::FileSystem& fs = kernel_.FileSystem();
  const std::string help = config_.program_folder + HelpFileName(ActiveLanguage()).toStdString();
  std::string resolved;
  platform::FileStatus status;
  std::error_code error;
  return fs.ResolvePath(help, resolved, error) && fs.StatFile(resolved, status, error) &&
         status.is_regular;
}

// Plain concatenation, here and for the help file and the scanner program, so program_folder has
// to end with a slash.
QString TFrontEnd::TranslationsFolder() const {
  return QString::fromStdString(config_.program_folder + "translations/");
}

// Runs the start-up steps in order of dependence. An exception inside the try block skips the rest
// of that block and logs the failure line, but the steps after it still run: the version lines,
// the shell entry and the schedule are handled even after a failed start.
void TFrontEnd::InitScannerKernel() {
  platform::FileSystem& fs = kernel_.FileSystem();
  try {
    // The settings are not read yet: this is the report path's initial value.
    const QString report = settings_.ReportFile();
    if (fs.FileExists(report.toStdString())) log_.LoadFromFile(report);
    log_.AddLine(SeparatorLine());
    log_.AddTimedLine(tr("Инициализация сканера..."));
    kernel_.InitExtLists();
    log_.AddTimedLine(tr("Инициализация процедур сканирования."));
    scan_.InstallCallbacks();
    log_.AddTimedLine(tr("Загрузка файла конфигурации."));
    // A settings file that cannot be made, read or written gets the failure line, and start-up
    // goes on: skipping the database and the plug-ins would leave a window that finds nothing.
    if (!LoadStartupOptions()) log_.AddTimedLine(StartupFailureLine());
    log_.AddTimedLine(tr("Создание списка устройств."));
    // Must follow the reading of the settings, because the rows include the user areas stored
    // there.
    CreateDrivesList();
    log_.AddTimedLine(tr("Загрузка базы данных."));
    for (const std::string& folder : files_.database_folders) kernel_.LoadDataBase(folder);
    // A compiled database that is refused is passed over; the others and the ".av" files load.
    for (const std::string& refused : kernel_.Signatures().RefusedDatabases()) {
      log_.AddTimedLine(tr("Пропущена повреждённая база сигнатур: %1")
                            .arg(QString::fromStdString(EscapeForLine(refused))));
    }
    // Only the id is kept. StartScan uses it to fetch the job again and to notice that another job
    // has become the current one.
    startup_job_ = kernel_.CreateJob().Id();
    if (plugins_ != nullptr) plugins_->InitPlugins();
    log_.AddTimedLine(tr("Загрузка API модулей."));
    if (plugins_ != nullptr) {
      plugins_->LoadPlugins(files_.plugin_folder);
      // GetPluginHigh is the highest index, not a count, hence <=: a value of 2 gives rows 0, 1
      // and 2, and -1 gives none.
      for (int i = 0; i <= plugins_->GetPluginHigh(); ++i) {
        const std::string path = plugins_->GetPluginPath(i);
        plugin_rows_.push_back({DecodeCp1251(plugins_->GetPluginName(i)) + QStringLiteral(" (") +
                                    FileNamePart(path) + QStringLiteral(")"),
                                DecodeCp1251(plugins_->GetPluginAutor(i)),
                                DecodeCp1251(plugins_->GetPluginInfo(i)),
                                QString::fromStdString(path)});
        emit PluginRowAdded(plugin_rows_.back());
      }
    }
  } catch (...) {
    log_.AddTimedLine(StartupFailureLine());
  }
  signature_status_.Watch();
  quarantine_.PurgeOld();
  log_.AddLine(QString());
  log_.AddTimedLine(tr("Версия Tarvenor: %1").arg(QLatin1String(kProgramVersion)));
  log_.AddTimedLine(
      tr("Версия ядра TRAV: %1").arg(QString::fromStdString(Kernel::GetKernelVersion())));
  log_.AddTimedLine(
      tr("Версия сборки: %1").arg(QString::fromStdString(Kernel::GetKernelBuildDate())));
  log_.AddTimedLine(tr("Размер базы данных: %1").arg(kernel_.GetDataBaseSize()));
  log_.AddLine(SeparatorLine());
  log_.AddLine(QString());
  RegisterShellMenu();
  ApplySchedule();
}

// Reads "Options.ini" or, when it is missing, creates it from the values settings_ holds at this
// point. Any exception ends as false without a message box; the caller logs the line and carries
// on.
bool TFrontEnd::LoadStartupOptions() {
  platform::FileSystem& fs = kernel_.FileSystem();
  try {
    PrepareUserFiles(fs, files_);
    if (fs.FileExists(files_.options_file)) {
      settings_.LoadOptions(OptionsFile());
    } else {
      log_.AddTimedLine(tr("Файл конфигураци не наиден!"));
      settings_.SaveOptions(OptionsFile());
    }
  } catch (...) {
    return false;
  }
  return true;
}

QString TFrontEnd::StartupFailureLine() {
  return tr("При инициализации сканера произошла ошибка!");
}

// Points the start-up job at the target and starts it. "/home/a" as a folder gives folder mode
// with "/home/a/", and an existing file gives file mode. "DRV" means the program's drive, but only
// when no folder or file of that name is found first. Any other target returns without starting a
// scan.
void TFrontEnd::StartScan(const std::string& target) {
  // No start-up job (start-up failed before it), or one already replaced: nothing to use.
  TAvScanner* job = kernel_.PreparedJob(startup_job_);
  if (target.empty() || job == nullptr || startup_job_ != kernel_.CurrentJobId()) return;
  platform::FileSystem& fs = kernel_.FileSystem();
  if (fs.DirectoryExists(target + "/")) {
    job->FileMode = kFileModeFolder;
    job->TargetDir = target + "/";
  } else if (fs.FileExists(target)) {
    job->FileMode = kFileModeFile;
    job->TargetFile = target;
  } else if (target == "DRV") {
    job->FileMode = kFileModeFolder;
    job->TargetDir = config_.program_drive();
  } else {
    return;
  }
  job->NotifyPlugins = false;
  job->UserStarted = true;
  scan_.DoScanStart(startup_job_);
}

// Rebuilds the whole list from the drives present now and the stored areas, so row numbers taken
// earlier may no longer fit.
void TFrontEnd::CreateDrivesList() {
  areas_.SetRows(BuildAreaRows(config_.list_drives(), settings_.PathList()));
}

void TFrontEnd::RegisterShellMenu() {
  try {
    // The language the settings choose now: a change of it at Apply renames the entry at once.
    const TLanguage language = ChooseLanguage(settings_.Values().language, LocaleEnvOfProcess());
    ApplyShellRegistration(
        settings_.RegisterSysMenu(), config_.program_path, kernel_.FileSystem(),
        language == TLanguage::English ? MenuLanguage::English : MenuLanguage::Russian);
  } catch (...) {
    // The step reports nothing, whatever fails inside it.
  }
}

// Returns false in two cases: silently while a scan runs, and after a message when the file cannot
// be read. The scan check comes first so that the settings are not reloaded under a running scan.
bool TFrontEnd::OpenOptions() {
  if (scan_.Scanning()) return false;
  return ShownIfFails([this] { settings_.LoadOptions(OptionsFile()); });
}

// Saving comes first, and a failed save stops here with the area list, shell entry and timer
// untouched. The order also matters to the schedule, whose scanner reads its areas from the saved
// file.
bool TFrontEnd::ApplyOptions() {
  if (!ShownIfFails([this] { settings_.SaveOptions(OptionsFile()); })) return false;
  CreateDrivesList();
  RegisterShellMenu();
  ApplySchedule();
  return true;
}

void TFrontEnd::ApplySchedule() {
  BringScheduleUnitsInLine();
  // Told whichever way the step ended: the main page follows what is in force.
  emit ScheduleApplied();
}

// Installs or removes the timer units to match the settings. applied_schedule_ is set only after
// the platform call has returned, so when that throws std::system_error it still names the
// schedule applied before, while the state text gives the reason.
void TFrontEnd::BringScheduleUnitsInLine() {
  const Schedule& schedule = settings_.Values().schedule;
  platform::ServiceManager& manager = config_.service_manager != nullptr
                                          ? *config_.service_manager
                                          : platform::UserServiceManager();
  // The empty members are the unit texts. Removal needs just the names; the texts are filled in
  // below for an installation.
  platform::TimerUnits units{kScheduleServiceName, {}, kScheduleTimerName, {}};
  try {
    if (schedule.kind == Schedule::Kind::Off) {
      platform::RemoveTimerUnits(platform::UserUnitFolder(), units, manager);
      applied_schedule_ = schedule;
      schedule_state_text_ = tr("Сканирование по расписанию выключено.");
      return;
    }
    // The program folder's own scanner: it reads the areas from the same Options.ini at run
    // time, so a later change of them needs no new units.
    units.service_text = ScheduleServiceText(config_.program_folder + "tarvenor-scan");
    units.timer_text = ScheduleTimerText(schedule);
    const platform::UnitsState state =
        platform::InstallTimerUnits(platform::UserUnitFolder(), units, manager);
    applied_schedule_ = schedule;
    schedule_state_text_ = state == platform::UnitsState::Running
                               ? tr("Расписание действует: таймер systemd запущен.")
                               : tr("Расписание начнет действовать при следующем входе в "
                                    "систему.");
  } catch (const std::system_error& e) {
    schedule_state_text_ =
        tr("Не удалось записать расписание: %1").arg(QString::fromLocal8Bit(e.what()));
    log_.AddTimedLine(schedule_state_text_);
  }
}

// Saves the settings without the other steps of ApplyOptions: the purge age affects neither the
// areas nor the shell entry nor the timer.
bool TFrontEnd::ApplyQuarantineDays() {
  return ShownIfFails([this] { settings_.SaveOptions(OptionsFile()); });
}

// A row counts all areas while the settings list only the user's own, so the row is first
// translated into a position in that list. A negative position means the row is not a user area;
// nothing is removed then, but the settings are still saved.
void TFrontEnd::RemoveUserArea(int row) {
  try {
    int position = areas_.UserAreaPosition(row);
    if (position >= 0) {
      // The stored areas no longer match the rows (a cancelled settings dialog removed one):
      // stop here, the row stays and nothing is written.
      if (!settings_.RemoveUserArea(position)) return;
      areas_.RemoveRow(row);
    }
    settings_.SaveOptions(OptionsFile());
  } catch (...) {
    // Removal ends silently on any error.
  }
}

// Stores the folder with a slash added, "/home/a" becoming "/home/a/". The check runs on that
// final text and before the append, so a path the file cannot hold never reaches the settings.
bool TFrontEnd::AddUserArea(const QString& folder) {
  const QString path = folder + QLatin1Char('/');
  if (!FitsOptionsIni(path)) {
    TellNotStorable(tr("Путь"), path, prompts_);
    return false;
  }
  settings_.AppendUserArea(path);
  if (!ShownIfFails([this] { settings_.SaveOptions(OptionsFile()); })) return false;
  CreateDrivesList();
  return true;
}

// The condition for offering deletion. The range test stands first because the entry is indexed
// right after it. Deleting or quarantining a file changes its icon, so the same entry is refused
// from then on.
bool TFrontEnd::CanDelete(int row) const {
  if (row < 0 || row >= results_.Entries().size() || scan_.Scanning()) return false;
  const TResultEntry& entry = results_.Entries()[row];
  return entry.icon == kIconInfected && !entry.stored_path.empty();
}

void TFrontEnd::DeleteDetectedFile(int row) {
  if (!CanDelete(row)) return;
  const std::uint64_t id = results_.Entries()[row].id;
  if (!prompts_.AskYesCancel(tr("Вы уверены что хотите удалить этот файл?"))) return;
  // Events applied while the question was open may have emptied or refilled the list: the
  // entry is looked up again, and when it is gone (or no longer offers the command) nothing
  // is deleted.
  row = results_.RowOf(id);
  if (!CanDelete(row)) return;
  // The path kept with the entry, never one read back out of its caption.
  const std::string path = results_.Entries()[row].stored_path;
  std::error_code error;
  if (kernel_.FileSystem().RemoveFile(path, error)) {
    // Changed only once the file is gone; after a failed removal the entry keeps the infected icon
    // and the command can be tried again.
    results_.SetIcon(row, kIconDeleted);
    log_.AddTimedLine(tr("Удален пользователем >> %1").arg(ReportPath(path)));
  } else {
    log_.AddTimedLine(tr("Ошибка при удалении >>%1").arg(ReportPath(path)));
    prompts_.Message(TUserPrompts::Kind::Warning,
                     tr("Произошла ошибка при удалении файла! Возможно файл занят "
                        "другим процессом или программой."));
  }
}

void TFrontEnd::QuarantineDetectedFile(int row) {
  if (!CanQuarantine(row)) return;
  const std::uint64_t id = results_.Entries()[row].id;
  if (!prompts_.AskYesCancel(tr("Поместить этот файл в карантин?"))) return;
  // As for the delete command: the entry is looked up again after the question.
  row = results_.RowOf(id);
  if (!CanQuarantine(row)) return;
  const std::string path = results_.Entries()[row].stored_path;
  const QString detection = results_.Entries()[row].detection;
  if (quarantine_.QuarantineFile(path, detection)) {
    results_.SetIcon(row, kIconQuarantined);
  }
}

// Keeps, in the given order, the rows CanDelete accepts: of rows 1, 2 and 5 with 2 not infected, 1
// and 5 remain. While a scan runs the result is empty, so both commands on several rows then do
// nothing.
QList<int> TFrontEnd::DetectionRows(const QList<int>& rows) const {
  QList<int> detections;
  for (const int row : rows) {
    if (CanDelete(row)) detections << row;
  }
  return detections;
}

// Unlike DetectionRows this ignores the icon and a running scan: any existing row with a stored
// path counts, and the rest are skipped.
QStringList TFrontEnd::StoredPaths(const QList<int>& rows) const {
  QStringList paths;
  for (const int row : rows) {
    if (row < 0 || row >= results_.Entries().size()) continue;
    const std::string& path = results_.Entries()[row].stored_path;
    if (!path.empty()) paths << QString::fromStdString(path);
  }
  return paths;
}

// One detection goes to the single-file command with its own question; several share one question
// that gives their number. Each failure is logged, but the user gets one warning at the end,
// however many files failed.
void TFrontEnd::DeleteDetectedFiles(const QList<int>& rows) {
  const QList<int> detections = DetectionRows(rows);
  if (detections.size() == 1) {
    DeleteDetectedFile(detections.first());
    return;
  }
  if (detections.isEmpty()) return;
  QList<std::uint64_t> ids;
  // Ids are collected before the question because the row numbers may mean other entries once it
  // has been answered.
  for (const int row : detections) ids << results_.Entries()[row].id;
  if (!prompts_.AskYesCancel(
          tr("Вы уверены что хотите удалить выбранные файлы (%1)?").arg(ids.size()))) {
    return;
  }
  bool failed = false;
  for (const std::uint64_t id : ids) {
    // Looked up again: events applied while the question was open may have changed the list.
    const int row = results_.RowOf(id);
    if (!CanDelete(row)) continue;
    const std::string path = results_.Entries()[row].stored_path;
    std::error_code error;
    if (kernel_.FileSystem().RemoveFile(path, error)) {
      results_.SetIcon(row, kIconDeleted);
      log_.AddTimedLine(tr("Удален пользователем >> %1").arg(ReportPath(path)));
    } else {
      log_.AddTimedLine(tr("Ошибка при удалении >>%1").arg(ReportPath(path)));
      failed = true;
    }
  }
  if (failed) {
    prompts_.Message(TUserPrompts::Kind::Warning,
                     tr("Произошла ошибка при удалении файла! Возможно файл занят "
                        "другим процессом или программой."));
  }
}

void TFrontEnd::QuarantineDetectedFiles(const QList<int>& rows) {
  const QList<int> detections = DetectionRows(rows);
  if (detections.size() == 1) {
    QuarantineDetectedFile(detections.first());
    return;
  }
  if (detections.isEmpty()) return;
  QList<std::uint64_t> ids;
  for (const int row : detections) ids << results_.Entries()[row].id;
  if (!prompts_.AskYesCancel(
          tr("Поместить выбранные файлы в карантин (%1)?").arg(ids.size()))) {
    return;
  }
  int failed = 0;
  QString first_reason;
  for (const std::uint64_t id : ids) {
    const int row = results_.RowOf(id);
    // Tested per entry, so one that vanished or changed during the question is skipped and does
    // not count as a failure.
    if (!CanQuarantine(row)) continue;
    const std::string path = results_.Entries()[row].stored_path;
    const QString detection = results_.Entries()[row].detection;
    QString reason;
    if (quarantine_.QuarantineFile(path, detection, &reason)) {
      results_.SetIcon(row, kIconQuarantined);
      continue;
    }
    if (reason.isEmpty()) return;  // the store cannot be opened: said once, nothing moves
    // The old count is compared before it is raised, so only the first failure stores its reason:
    // after three failures the warning says 3 and quotes the first.
    if (failed++ == 0) first_reason = reason;
  }
  if (failed > 0) {
    prompts_.Message(TUserPrompts::Kind::Warning,
                     tr("Не удалось поместить в карантин файлов: %1. %2").arg(failed).arg(first_reason));
  }
}

void TFrontEnd::SaveResults() {
  const QString file = prompts_.AskSaveFileName(QStringLiteral("TRA Report"),
                                                tr("Tarvenor AV отчет"), QStringLiteral("*.log"));
  // An empty name means no file was chosen, and nothing is written.
  if (file.isEmpty()) return;
  std::error_code error;
  bool ok = kernel_.FileSystem().WriteFileAtomically(file.toStdString(),
                                                     Cp1251Lines(results_.Captions()), error);
  // The write reports through ok and error; throwing inside ShownIfFails gives it the same error
  // message as the other saves.
  ShownIfFails([&] { ThrowIfFailed(ok, error, file); });
}

// A row outside the list, such as -1, gives an empty text.
QString TFrontEnd::InformationText(int row) const {
  if (row < 0 || row >= results_.Entries().size()) return QString();
  return results_.Entries()[row].caption;
}

// True when automatic saving is off or the report was written; false only after the user has been
// shown why the write failed.
bool TFrontEnd::SaveOnClose() {
  if (!settings_.AutoSaveReport()) return true;
  return ShownIfFails([this] { log_.SaveToFile(settings_.ReportFile()); });
}

// Runs the step and returns whether it finished. Only exceptions derived from std::exception are
// turned into a message; others pass on to the caller. The text is read in the locale's 8-bit
// encoding, which system error messages use.
bool TFrontEnd::ShownIfFails(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    prompts_.Message(TUserPrompts::Kind::Error, QString::fromLocal8Bit(e.what()));
    return false;
  }
  return true;
}

}  // namespace tarvenor
