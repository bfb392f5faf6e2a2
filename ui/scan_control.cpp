#include "ui/scan_control.h"

#include <QCoreApplication>
#include <QDateTime>
#include <memory>
#include <system_error>

#include "codec/display_text.h"
#include "settings/exclusions.h"
#include "ui/language.h"
#include "ui/text_files.h"

namespace tarvenor {

TScanControl::TScanControl(Kernel& kernel, TSettings& settings, TReportLog& log,
                           TResultsList& results, TUserPrompts& prompts, QObject* parent)
    : QObject(parent),
      kernel_(kernel),
      settings_(settings),
      log_(log),
      results_(results),
      prompts_(prompts),
      active_tag_(std::make_shared<std::atomic<JobId>>(0)) {
  connect(&label_throttle_, &TRefreshThrottle::Refresh, this, &TScanControl::ScanFileChanged);
  progress_timer_.setInterval(kProgressRefreshMs);
  connect(&progress_timer_, &QTimer::timeout, this, &TScanControl::ProgressChanged);
  wait_timer_.setInterval(50);
  connect(&wait_timer_, &QTimer::timeout, this, [this] {
    if (waiting_job_ == 0 || waiting_job_ != active_job_) {
      waiting_job_ = 0;
      wait_timer_.stop();
      return;
    }
    StartWhenFree();
  });
}

TScanControl::~TScanControl() { Shutdown(); }

void TScanControl::Shutdown() {
  queue_.Detach();
  wait_timer_.stop();
  if (active_job_ != 0) kernel_.RequestStop(active_job_);
  if (waiting_job_ != 0) kernel_.RequestStop(waiting_job_);
  active_tag_->store(0);
}

QString TScanControl::ScanCaption() const {
  if (scanning_) return tr("Остановить");
  if (scan_done_) return tr("Назад");
  return tr("Сканировать");
}

void TScanControl::InstallCallbacks() {
  auto post = queue_.Poster();
  auto tag = active_tag_;
  // The job a call belongs to: the job whose thread makes it, or, for a plug-in's own thread,
  // the scan on show at the moment of the call.
  auto caller = [tag]() -> JobId {
    if (const TAvScanner* job = JobOfThisThread()) return job->Id();
    return tag->load();
  };
  KernelCallbacks callbacks;
  // The size and the member are known only while the kernel reports on its own thread.
  callbacks.OnScanFile = [=, this](const std::string& path, int) {
    const qint64 bytes = Kernel::ReportedFileSize();
    post(caller(), [this, path, bytes] { DoScanFile(path, bytes); });
  };
  callbacks.OnVirFound = [=, this](const std::string& path, const std::string& name) {
    const std::string member = Kernel::ReportedMember();
    const qint64 bytes = Kernel::ReportedFileSize();
    post(caller(), [this, path, name, member, bytes] {
      DoVirFound(path, ReportCp1251(name), member, bytes);
    });
  };
  callbacks.OnReadError = [=, this](const std::string& path, int) {
    post(caller(), [this, path] { DoReadError(path); });
  };
  callbacks.OnPartlyScanned = [=, this](const std::string& path, const std::string& reason) {
    const qint64 bytes = Kernel::ReportedFileSize();
    post(caller(), [this, path, reason, bytes] { DoPartlyScanned(path, reason, bytes); });
  };
  callbacks.OnScanEnd = [=, this] { post(caller(), [this] { DoScanEnd(); }); };
  callbacks.OnAddToLogString = [=, this](const std::string& text, int icon) {
    post(caller(), [this, text, icon] { AddToLog(ReportCp1251(text), icon); });
  };
  Kernel* kernel = &kernel_;
  callbacks.OnScanStart = [=, this] {
    const JobId job = kernel->CurrentJobId();
    // A job replaced before this event comes up is not started.
    post(0, [this, job] {
      if (job == kernel_.CurrentJobId()) {
        DoScanStart(job);
      } else {
        DropJob(job);
      }
    });
  };
  kernel_.SetKernelCallbacks(std::move(callbacks));
  installed_ = true;
}

void TScanControl::AddToLog(const QString& text, int icon, const std::string& stored_path,
                            const QString& detection) {
  if (icon == kIconNone) {
    results_.Append({text, kIconNone, {}});
    return;
  }
  QString caption = log_.Now() + QStringLiteral("  ") + text;
  log_.AddLine(caption);
  TResultEntry entry{caption, icon, icon == kIconInfected ? stored_path : std::string()};
  if (icon == kIconInfected) entry.detection = detection;
  results_.Append(std::move(entry));
}

void TScanControl::ShowPage(TPage page) {
  page_ = page;
  emit StateChanged();
}

void TScanControl::SetScanFileText(const QString& text) {
  scan_file_text_ = text;
  label_throttle_.Cancel();  // the full redraw below shows it
  emit StateChanged();
}

void TScanControl::StartOrStop(const QString* selected) {
  if (selected != nullptr) selected_path_ = *selected;
  if (scan_done_) {
    scan_done_ = false;
    ShowPage(TPage::ScanPathes);
    return;
  }
  if (scanning_) {
    const JobId job = active_job_;
    // A stop that is refused means the job has committed to OnScanEnd, which ends the scan.
    // One that is taken takes effect under the queue's lock: whatever the job reported before
    // it is applied now, ahead of the totals, and whatever it reports after it is discarded.
    if (job == 0 || queue_.CutOffAfter(job, [this, job] { return kernel_.RequestStop(job); })) {
      if (waiting_job_ == job) {
        waiting_job_ = 0;
        wait_timer_.stop();
      }
      queue_.Drain();
      stopped_ = true;
      DoScanEnd();
    }
    return;
  }
  const std::string path = selected_path_.toStdString();
  if (!selected_path_.isEmpty() && kernel_.FileSystem().DirectoryExists(path)) {
    if (!installed_) {
      // Start-up failed before the kernel was set up: nothing of it may be used.
      prompts_.Message(TUserPrompts::Kind::Error, tr("Сканер не инициализирован!"));
      return;
    }
    TAvScanner& job = kernel_.CreateJob();
    job.NotifyPlugins = true;
    job.UserStarted = true;
    job.FileMode = kFileModeFolder;
    job.TargetDir = path;
    DoScanStart(job.Id());
    return;
  }
  prompts_.Message(TUserPrompts::Kind::Error,
                   tr("Область сканирования не выбранна, \rили указанного пути не "
                      "существует!"));
}

void TScanControl::DropJob(JobId job) {
  if (job != active_job_ && kernel_.PreparedJob(job) != nullptr) kernel_.RequestStop(job);
}

void TScanControl::DoScanStart(JobId job) {
  const TAvScanner* prepared = kernel_.PreparedJob(job);
  if (prepared == nullptr || !installed_) return;
  if (scanning_) {
    DropJob(job);  // a plug-in's request during a scan
    return;
  }
  results_.Clear();
  checked_count_ = infected_count_ = skipped_count_ = partly_count_ = 0;
  bytes_read_ = 0;
  any_scan_ = true;
  elapsed_.start();
  progress_timer_.start();
  started_at_ = QDateTime::currentSecsSinceEpoch();
  scan_target_ = prepared->FileMode == kFileModeFolder ? prepared->TargetDir : prepared->TargetFile;
  stopped_ = false;
  scanning_ = true;
  scan_done_ = false;
  ShowPage(TPage::Scanning);
  AddToLog(tr("Сканирование запущено"), kIconInfo);
  AddToLog(tr("Объект сканирования: %1")
               .arg(ReportPath(prepared->FileMode == kFileModeFolder ? prepared->TargetDir
                                                                     : prepared->TargetFile)),
           kIconInfo);
  AddToLog(QString(), kIconNone);
  active_job_ = job;
  active_tag_->store(job);
  StartWhenFree();
}

void TScanControl::StartWhenFree() {
  const JobId job = active_job_;
  if (job == 0) return;
  // At most one job runs (a stopped job may still be finishing the file it had in hand), and
  // the filter lists are rebuilt only while nothing reads them: no job, and no plug-in's
  // admitted work on a thread of its own.
  const bool rebuilt = kernel_.ChangeWhileIdle([this] {
    // A compiled database written over in place since it was loaded answers every file
    // unreadable: it is opened again, or dropped when it is now refused.
    const std::size_t refused_before = kernel_.Signatures().RefusedDatabases().size();
    kernel_.ReloadChangedDatabases();
    const std::vector<std::string>& refused = kernel_.Signatures().RefusedDatabases();
    for (std::size_t i = refused_before; i < refused.size(); ++i) {
      // The same line start-up writes for a damaged database, so the report says it either way.
      log_.AddTimedLine(QCoreApplication::translate("tarvenor::TFrontEnd",
                                                    "Пропущена повреждённая база сигнатур: %1")
                            .arg(QString::fromStdString(EscapeForLine(refused[i]))));
    }
    kernel_.ClearUserExts();
    for (const QString& entry : settings_.ExtList())
      kernel_.AddUserExt(FilterEntryExtension(entry).toStdString());
    // The exclusions as they are now; the job's thread reads its own copy.
    const auto& values = settings_.Values();
    ContainerLimits limits = kernel_.GetContainerLimits();
    limits.enabled = values.archives;
    limits.max_depth = values.container_depth;
    limits.max_bytes = static_cast<std::uint64_t>(values.container_size_mib) << 20;
    limits.max_members = static_cast<std::uint64_t>(values.container_files);
    limits.max_time = std::chrono::seconds(values.container_seconds);
    kernel_.SetContainerLimits(limits);
    kernel_.SetExamineAllFiles(values.all_files);
    kernel_.SetDetectUnwanted(values.detect_unwanted);
    kernel_.SetContentTypes(values.content_types);
    const auto& entries = values.exclude_list;
    if (entries.empty()) {
      kernel_.SetScanExclusion({});
    } else {
      auto list = std::make_shared<const ExclusionList>(entries);
      kernel_.SetScanExclusion([list](const std::string& path) { return list->Excludes(path); });
    }
  });
  if (!rebuilt) {
    if (waiting_job_ == 0) {
      waiting_job_ = job;
      wait_timer_.start();
    }
    return;
  }
  waiting_job_ = 0;
  wait_timer_.stop();
  // Every stopped job has ended, so none posts any more: their cut-offs are no longer needed.
  queue_.ForgetCutOffs();
  // A job whose thread cannot be created has ended without OnScanEnd: the scan stays shown as
  // running until the user stops it, as after any job that ends that way.
  kernel_.StartJob(job);
}

void TScanControl::AddBytes(qint64 bytes) {
  if (bytes > 0) bytes_read_ += bytes;
}

qint64 TScanControl::ElapsedMs() const {
  if (scanning_ && elapsed_.isValid()) return elapsed_.elapsed();
  return final_elapsed_ms_;
}

QString TScanControl::ProgressLine(const QLocale& locale, qint64 files, qint64 bytes,
                                   qint64 elapsed_ms, bool finished) {
  const qint64 seconds = elapsed_ms / 1000;
  const QString minutes_seconds =
      QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  const QString time =
      seconds >= 3600
          ? QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutes_seconds.rightJustified(5, '0'))
          : minutes_seconds;
  const QString count = locale.toString(files);
  // Under a kilobyte Qt's Russian text is a plural that does not agree with the number
  // ("83 байты"); the unit's short form reads right with any number.
  const QString amount =
      bytes < 1024 ? tr("%1 Б").arg(locale.toString(bytes))
                   : locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
  // "Просмотрено", not "проверено": the count takes in infected files, while the report's
  // closing "Файлов проверено" line counts the others, and the two must not seem to disagree.
  if (finished) {
    return tr("Итого: просмотрено файлов %1, прочитано %2 за %3").arg(count, amount, time);
  }
  return tr("Просмотрено файлов: %1, прочитано: %2, прошло: %3").arg(count, amount, time);
}

QString TScanControl::ProgressText() const {
  if (!any_scan_) return QString();
  return ProgressLine(DisplayLocale(), ExaminedCount(), bytes_read_, ElapsedMs(), !scanning_);
}

void TScanControl::DoScanFile(const std::string& path, qint64 bytes) {
  ++checked_count_;
  AddBytes(bytes);
  scan_file_text_ = FileNamePart(path);
  label_throttle_.Request();
  if (settings_.DisplayScnFiles())
    log_.AddLine(tr(" >> Проверка файла >> %1").arg(ReportPath(path)));
}

void TScanControl::DoReadError(const std::string& path) {
  AddToLog(tr("[Пропущен] %1").arg(ReportPath(path)), kIconWarning);
  ++skipped_count_;
}

void TScanControl::DoVirFound(const std::string& path, const QString& name,
                              const std::string& member, qint64 bytes) {
  AddBytes(bytes);
  QString where = ReportPath(path);
  if (!member.empty()) where += tr(" (в %1)").arg(QString::fromUtf8(member));
  AddToLog(tr("[Заражен - %1 ] %2").arg(name, where), kIconInfected, path, name);
  ++infected_count_;
}

QString TScanControl::PartlyScannedReason(const std::string& reason) {
  if (reason == PartialReasonText(PartialReason::DepthLimit)) return tr("предел вложенности");
  if (reason == PartialReasonText(PartialReason::SizeLimit)) return tr("предел объёма");
  if (reason == PartialReasonText(PartialReason::MemberLimit)) return tr("предел числа файлов");
  if (reason == PartialReasonText(PartialReason::TimeLimit)) return tr("предел времени");
  if (reason == PartialReasonText(PartialReason::Encrypted)) return tr("зашифрованный файл");
  if (reason == PartialReasonText(PartialReason::Damaged)) {
    return tr("повреждённый или неподдерживаемый файл");
  }
  if (reason == PartialReasonText(PartialReason::MemberTooLarge)) {
    return tr("слишком большой вложенный архив");
  }
  if (reason == PartialReasonText(PartialReason::MemoryLimit)) return tr("предел памяти");
  return QString::fromUtf8(reason);
}

void TScanControl::DoPartlyScanned(const std::string& path, const std::string& reason,
                                   qint64 bytes) {
  ++checked_count_;
  AddBytes(bytes);
  ++partly_count_;
  AddToLog(tr("Проверен частично (%1): %2").arg(PartlyScannedReason(reason), ReportPath(path)),
           kIconInfo);
}

void TScanControl::DoScanEnd() {
  if (!scanning_) return;  // one end routine per scan
  scan_done_ = true;
  scanning_ = false;
  selected_path_.clear();
  active_job_ = 0;
  active_tag_->store(0);
  final_elapsed_ms_ = elapsed_.isValid() ? elapsed_.elapsed() : 0;
  progress_timer_.stop();
  emit ProgressChanged();
  emit Beep();
  SetScanFileText(tr("Сканирование завершено"));
  AddToLog(QString(), kIconNone);
  AddToLog(tr("Сканирование завершено"), kIconInfo);
  AddToLog(QString(), kIconNone);
  AddToLog(tr("Файлов проверено: %1").arg(checked_count_), kIconInfo);
  AddToLog(tr("Файлов пропущено: %1").arg(skipped_count_), kIconInfo);
  AddToLog(tr("Файлов заражено: %1").arg(infected_count_), kIconInfo);
  if (partly_count_ > 0) {
    AddToLog(tr("Файлов проверено частично: %1").arg(partly_count_), kIconInfo);
  }
  log_.AddLine(SeparatorLine());
  if (settings_.AutoSaveReport()) {
    try {
      log_.SaveToFile(settings_.ReportFile());
    } catch (const std::system_error& e) {
      prompts_.Message(TUserPrompts::Kind::Error, QString::fromLocal8Bit(e.what()));
    }
  }
  emit ScanEnded();
}

void TScanControl::ShowScanAreas() {
  if (!scanning_) ShowPage(TPage::ScanPathes);
}

void TScanControl::ShowReport() {
  if (!scanning_) ShowPage(TPage::Report);
}

}  // namespace tarvenor
