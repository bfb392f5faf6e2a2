/*
 * Builds the main window's controls in code, then keeps them in step with the front end. Clicks
 * become calls on front_, and what they change comes back as signals whose slots reread the front
 * end's state. The front end's signals are connected last, in FollowFrontEnd, because those slots
 * use controls that the earlier builders create. Report lines take a path of their own: they
 * gather in pending_lines_ and reach ReportMemo in batches while a scan runs. Selections travel as
 * plain row numbers, which works because the icon proxies keep the rows of their source models.
 */
#include "ui/forms/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QClipboard>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/desktop_notifier.h"
#include "ui/forms/about_form.h"
#include "ui/forms/add_user_path_form.h"
#include "ui/forms/history_form.h"
#include "ui/forms/icons.h"
#include "ui/forms/information_form.h"
#include "ui/forms/options_form.h"
#include "ui/forms/plugin_api_form.h"
#include "ui/forms/quarantine_form.h"
#include "ui/forms/signature_status_bar.h"
#include "ui/schedule_text.h"

namespace tarvenor {
namespace {

// The banner's logo: a shield with a tick.
QPixmap LogoPixmap() {
  QPixmap pixmap(44, 44);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(22, 3);
  shield.lineTo(39, 9);
  shield.cubicTo(39, 26, 32, 36, 22, 41);
  shield.cubicTo(12, 36, 5, 26, 5, 9);
  // Draws the last edge, from (5, 9) back to the top point (22, 3). It mirrors the first line to
  // (39, 9): both ends lie 17 pixels from the middle at x = 22.
  shield.closeSubpath();
  p.fillPath(shield, QColor(230, 240, 255));
  p.setPen(QPen(QColor(20, 110, 40), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(13, 22), QPointF(20, 29), QPointF(31, 15)}));
  return pixmap;
}

// The set-up both lists share. With CustomContextMenu the view only emits
// customContextMenuRequested, so the caller has to connect that signal for a right click to show a
// menu. The caller also sets the model.
QListView* MakeListView(QWidget* parent, const char* name) {
  auto* view = new QListView(parent);
  view->setObjectName(QLatin1String(name));
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);  // the results list: extended
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setIconSize(QSize(16, 16));
  // The view can take one item's size for the whole list instead of measuring every row, which
  // matters once a list grows long.
  view->setUniformItemSizes(true);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  return view;
}

}  // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Starting from the label's own font, and below from its own palette, changes just the underline
  // and the text colour and keeps the rest of the desktop's style.
  QFont font = this->font();
  font.setUnderline(true);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, QColor(0, 60, 160));
  setPalette(pal);
}

// Qt sends the release to the label where the press began, even if the pointer has left it by
// then. The rect test lets the user cancel a click by dragging off before letting go.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  // Runs after the slots of clicked: one that opens a dialog with exec holds this event back until
  // the dialog closes.
  QLabel::mouseReleaseEvent(event);
}

TMainForm::TMainForm(TFrontEnd& front, QWidget* parent, TDesktopNotifier* notifier)
    : QWidget(parent), front_(front), notifier_(notifier) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Tarvenor Antivirus"));
  // The flags name each wanted button and leave out the maximise one, in keeping with the fixed
  // size set below.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildBanner());
  layout->addLayout(BuildLinkStrip());
  // Pages with hidden tabs, in the order of TPage.
  MainPages = new QStackedWidget(this);
  MainPages->setObjectName(QStringLiteral("MainPages"));
  // MainPages has to exist by now, since the page builders use it as their parent. UpdateState
  // casts a TPage value straight to a stack index, so swapping these lines would show the wrong
  // page.
  MainPages->addWidget(BuildScanAreaPage());
  MainPages->addWidget(BuildScanningPage());
  MainPages->addWidget(BuildReportPage());
  layout->addWidget(MainPages, 1);
  layout->addLayout(BuildBottomStrip());
  BuildMenus();
  setFixedSize(603, 514);
  BuildDialogs();
  // FollowFrontEnd fills the schedule label and the report as well as connecting signals. The
  // scan's present state has been announced to nobody here, so UpdateState reads it once directly.
  FollowFrontEnd();
  UpdateState();
}

QWidget* TMainForm::BuildBanner() {
  auto* banner = new QWidget(this);
  banner->setObjectName(QStringLiteral("Banner"));
  banner->setFixedHeight(62);
  // A plain child widget does not paint its palette's background unless told to; without this line
  // the gradient would not show.
  banner->setAutoFillBackground(true);
  QPalette banner_palette = banner->palette();
  // The gradient runs in pixels and ends at 603, the width given to setFixedSize in the
  // constructor. Change both together, or the colours will stop short of the edge or be cut off.
  QLinearGradient gradient(0, 0, 603, 0);
  gradient.setColorAt(0, QColor(16, 52, 110));
  gradient.setColorAt(1, QColor(52, 110, 180));
  banner_palette.setBrush(QPalette::Window, gradient);
  banner_palette.setColor(QPalette::WindowText, Qt::white);
  banner->setPalette(banner_palette);
  auto* banner_layout = new QHBoxLayout(banner);
  // Margins of 6 above and below leave 50 of the banner's 62 pixels, enough for the 44-pixel logo.
  banner_layout->setContentsMargins(12, 6, 14, 6);
  auto* logo = new QLabel(banner);
  logo->setPixmap(LogoPixmap());
  auto* product = new QLabel(QStringLiteral("Tarvenor Antivirus"), banner);
  QFont product_font = product->font();
  product_font.setPointSizeF(product_font.pointSizeF() * 1.6);
  product_font.setBold(true);
  product->setFont(product_font);
  // A placeholder: showEvent replaces it with kProgramVersion before the user sees the window.
  VersionLabel = new QLabel(QStringLiteral("v0.0.0.0"), banner);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
  VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  banner_layout->addWidget(logo);
  banner_layout->addSpacing(6);
  banner_layout->addWidget(product);
  banner_layout->addStretch();
  banner_layout->addWidget(VersionLabel);
  return banner;
}

// The labels are given the window as parent directly because a layout does not own widgets. The
// layout itself gets its parent when the constructor adds it to the main one.
QLayout* TMainForm::BuildLinkStrip() {
  auto* links = new QHBoxLayout;
  links->setContentsMargins(12, 6, 12, 6);
  links->setSpacing(12);
  ScanShowBTN = new TLinkLabel(tr("Область сканирования"), this);
  ReportShowBTN = new TLinkLabel(tr("Отчет"), this);
  OptionsShowBTN = new TLinkLabel(tr("Настройка"), this);
  HelpBTN = new TLinkLabel(tr("Помощь"), this);
  AboutBTN = new TLinkLabel(tr("О программе"), this);
  QuarantineShowBTN = new TLinkLabel(tr("Карантин"), this);
  QuarantineShowBTN->setObjectName(QStringLiteral("QuarantineShowBTN"));
  HistoryShowBTN = new TLinkLabel(tr("История"), this);
  HistoryShowBTN->setObjectName(QStringLiteral("HistoryShowBTN"));
  ScanShowBTN->setObjectName(QStringLiteral("ScanShowBTN"));
  ReportShowBTN->setObjectName(QStringLiteral("ReportShowBTN"));
  OptionsShowBTN->setObjectName(QStringLiteral("OptionsShowBTN"));
  HelpBTN->setObjectName(QStringLiteral("HelpBTN"));
  AboutBTN->setObjectName(QStringLiteral("AboutBTN"));
  for (TLinkLabel* link :
       {ScanShowBTN, ReportShowBTN, OptionsShowBTN, QuarantineShowBTN, HistoryShowBTN})
    links->addWidget(link);
  links->addStretch();
  links->addWidget(HelpBTN);
  links->addWidget(AboutBTN);
  connect(ScanShowBTN, &TLinkLabel::clicked, this, &TMainForm::ScanShowBTNClick);
  connect(ReportShowBTN, &TLinkLabel::clicked, this, &TMainForm::ReportShowBTNClick);
  connect(OptionsShowBTN, &TLinkLabel::clicked, this, &TMainForm::OptionsShowBTNClick);
  connect(HelpBTN, &TLinkLabel::clicked, this, &TMainForm::HelpBTNClick);
  connect(AboutBTN, &TLinkLabel::clicked, this, &TMainForm::AboutBTNClick);
  connect(QuarantineShowBTN, &TLinkLabel::clicked, this, &TMainForm::QuarantineShowBTNClick);
  connect(HistoryShowBTN, &TLinkLabel::clicked, this, &TMainForm::HistoryShowBTNClick);
  return links;
}

QWidget* TMainForm::BuildScanAreaPage() {
  auto* scan_pathes_tab = new QWidget(MainPages);
  scan_pathes_tab->setObjectName(QStringLiteral("ScanPathesTab"));
  auto* pathes_layout = new QVBoxLayout(scan_pathes_tab);
  pathes_layout->setContentsMargins(12, 4, 12, 4);
  PathList = MakeListView(scan_pathes_tab, "PathList");
  // The view shows the proxy, which is its child and is deleted with it. An identity proxy maps
  // rows one to one, so a row picked in the view also indexes front_.Areas().Rows() without any
  // mapping.
  PathList->setModel(new TIconProxy(TAreaList::kIconRole, AreaIcon, PathList));
  static_cast<TIconProxy*>(PathList->model())->setSourceModel(&front_.Areas());
  pathes_layout->addWidget(PathList);
  // Scroll areas report this position in viewport coordinates, so the viewport does the mapping;
  // the list itself would be off by its frame. PathMenu is made later, in BuildMenus, but is only
  // read when the user asks for the menu.
  connect(PathList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PathMenu->popup(PathList->viewport()->mapToGlobal(at)); });
  // Below the list: the next scheduled scan, and adding an area without the pop-up menu.
  auto* below = new QHBoxLayout;
  ScheduleLabel = new QLabel(scan_pathes_tab);
  ScheduleLabel->setObjectName(QStringLiteral("ScheduleLabel"));
  ScheduleLabel->setWordWrap(true);  // a long date in some locales takes two lines
  AddFolderBTN = new QPushButton(tr("Добавить папку…"), scan_pathes_tab);
  AddFolderBTN->setObjectName(QStringLiteral("AddFolderBTN"));
  AddFolderBTN->setIcon(AddAreaIcon());
  AddFolderBTN->setAutoDefault(false);
  below->addWidget(ScheduleLabel, 1);
  below->addWidget(AddFolderBTN);
  pathes_layout->addLayout(below);
  pathes_layout->addWidget(new TSignatureStatusBar(front_.SignatureStatus(), scan_pathes_tab));
  connect(AddFolderBTN, &QPushButton::clicked, this, &TMainForm::Addfolder1Click);
  return scan_pathes_tab;
}

QWidget* TMainForm::BuildScanningPage() {
  auto* scanning_tab = new QWidget(MainPages);
  scanning_tab->setObjectName(QStringLiteral("ScanningTab"));
  auto* scanning_layout = new QVBoxLayout(scanning_tab);
  scanning_layout->setContentsMargins(12, 4, 12, 4);
  ScanList = MakeListView(scanning_tab, "ScanList");
  ScanList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* results_proxy = new TIconProxy(TResultsList::kIconRole, ResultIcon, ScanList);
  results_proxy->setSourceModel(&front_.Results());
  ScanList->setModel(results_proxy);
  ScanFile = new QLabel(scanning_tab);
  ScanFile->setObjectName(QStringLiteral("ScanFile"));
  // An explicit minimum replaces the label's own, which is the full width of its text. A long path
  // could otherwise demand more room than the fixed window has.
  ScanFile->setMinimumWidth(100);
  ScanProgress = new QLabel(scanning_tab);
  ScanProgress->setObjectName(QStringLiteral("ScanProgress"));
  ScanBusy = new QProgressBar(scanning_tab);
  ScanBusy->setObjectName(QStringLiteral("ScanBusy"));
  ScanBusy->setRange(0, 0);  // no end known: the bar only shows that the scan is busy
  ScanBusy->setTextVisible(false);
  ScanBusy->setFixedSize(60, 12);
  ScanBusy->setVisible(false);
  scanning_layout->addWidget(ScanList);
  // ScanFile keeps a row of its own width: beside the progress line its closing text was cut.
  auto* status_row = new QHBoxLayout;
  status_row->addWidget(ScanFile, 1);
  status_row->addWidget(ScanBusy);
  scanning_layout->addLayout(status_row);
  scanning_layout->addWidget(ScanProgress);
  // DelMenuPopup comes first so that the menu is measured and shown with just the commands that
  // suit the current selection.
  connect(ScanList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    DelMenuPopup();
    DelMenu->popup(ScanList->viewport()->mapToGlobal(at));
  });
  connect(ScanList, &QListView::doubleClicked, this, &TMainForm::ScanListDblClick);
  return scanning_tab;
}

QWidget* TMainForm::BuildReportPage() {
  auto* report_tab = new QWidget(MainPages);
  report_tab->setObjectName(QStringLiteral("ReportTab"));
  auto* report_layout = new QVBoxLayout(report_tab);
  report_layout->setContentsMargins(12, 4, 12, 4);
  ReportMemo = new QPlainTextEdit(report_tab);
  ReportMemo->setObjectName(QStringLiteral("ReportMemo"));
  ReportMemo->setReadOnly(true);
  // Without wrapping, each report line stays one line on screen. UpdateState relies on this when
  // StartOfLine has to reach the beginning of a whole report line.
  ReportMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ReportMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  report_layout->addWidget(ReportMemo);
  return report_tab;
}

QLayout* TMainForm::BuildBottomStrip() {
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(12, 6, 12, 10);
  ScanBTN = new QPushButton(tr("Сканировать"), this);
  SaveBTN = new QPushButton(tr("Сохранить отчет"), this);
  ExitBTN = new QPushButton(tr("Выход"), this);
  ScanBTN->setObjectName(QStringLiteral("ScanBTN"));
  SaveBTN->setObjectName(QStringLiteral("SaveBTN"));
  ExitBTN->setObjectName(QStringLiteral("ExitBTN"));
  // Outside a dialog a default button is only drawn as one: keyPressEvent gives it Enter. A
  // button that has the focus takes Enter itself.
  ScanBTN->setDefault(true);
  for (QPushButton* button : {ScanBTN, SaveBTN, ExitBTN}) button->setAutoDefault(true);
  ScanBTN->setMinimumWidth(110);
  SaveBTN->setMinimumWidth(130);
  ExitBTN->setMinimumWidth(90);
  bottom->addWidget(ScanBTN);
  bottom->addWidget(SaveBTN);
  bottom->addStretch();
  bottom->addWidget(ExitBTN);
  connect(ScanBTN, &QPushButton::clicked, this, &TMainForm::ScanBTNClick);
  connect(SaveBTN, &QPushButton::clicked, this, &TMainForm::SaveBTNClick);
  // Closing through the widget's own slot leads to closeEvent, so this button and the title bar's
  // close button both pass the SaveOnClose check.
  connect(ExitBTN, &QPushButton::clicked, this, &QWidget::close);
  return bottom;
}

// The area menu's actions stay local because nothing changes them afterwards. Those of the results
// menu are members, as DelMenuPopup shows and hides them before each popup.
void TMainForm::BuildMenus() {
  PathMenu = new QMenu(this);
  PathMenu->setObjectName(QStringLiteral("PathMenu"));
  QAction* add_folder = PathMenu->addAction(AddAreaIcon(), tr("Добавить область сканирования"));
  QAction* delete_area = PathMenu->addAction(RemoveAreaIcon(), tr("Удалить область сканирования"));
  PathMenu->addSeparator();
  QAction* refresh = PathMenu->addAction(RefreshIcon(), tr("Обновить список"));
  add_folder->setObjectName(QStringLiteral("Addfolder1"));
  delete_area->setObjectName(QStringLiteral("Delete1"));
  refresh->setObjectName(QStringLiteral("Reftesh1"));
  DelMenu = new QMenu(this);
  DelMenu->setObjectName(QStringLiteral("DelMenu"));
  Del = DelMenu->addAction(DeleteFileIcon(), tr("Удалить файл"));
  Del->setObjectName(QStringLiteral("Del"));
  QuarantineAction = DelMenu->addAction(QuarantineIcon(), tr("Поместить в карантин"));
  QuarantineAction->setObjectName(QStringLiteral("QuarantineAction"));
  OpenFolderAction = DelMenu->addAction(tr("Открыть папку"));
  OpenFolderAction->setObjectName(QStringLiteral("OpenFolderAction"));
  CopyPathAction = DelMenu->addAction(tr("Копировать путь"));
  CopyPathAction->setObjectName(QStringLiteral("CopyPathAction"));
  connect(OpenFolderAction, &QAction::triggered, this, &TMainForm::OpenFolderClick);
  connect(CopyPathAction, &QAction::triggered, this, &TMainForm::CopyPathClick);
  connect(add_folder, &QAction::triggered, this, &TMainForm::Addfolder1Click);
  connect(delete_area, &QAction::triggered, this, &TMainForm::Delete1Click);
  connect(refresh, &QAction::triggered, this, &TMainForm::Reftesh1Click);
  connect(Del, &QAction::triggered, this, &TMainForm::DelClick);
  connect(QuarantineAction, &QAction::triggered, this, &TMainForm::QuarantineClick);
}

void TMainForm::BuildDialogs() {
  // The five dialogs, created after the main window. The settings dialog opens the plug-in
  // details and the add-area dialog, so those two are made before it.
  information_form_ = new TInformationForm(this);
  plugin_api_form_ = new TPluginAPIForm(this);
  add_user_path_form_ = new TAddUserPathForm(front_, this);
  options_form_ = new TOptionsForm(front_, *plugin_api_form_, *add_user_path_form_, this);
  about_form_ = new TAboutForm(this);
  quarantine_form_ = new TQuarantineForm(front_, this);
  history_form_ = new THistoryForm(front_, this);
}

void TMainForm::FollowFrontEnd() {
  connect(&front_, &TFrontEnd::ScheduleApplied, this, &TMainForm::ShowSchedule);
  // The next run moves on once a run's time has passed.
  auto* schedule_clock = new QTimer(this);
  connect(schedule_clock, &QTimer::timeout, this, &TMainForm::ShowSchedule);
  // A tick each minute means the label can lag behind a passed run by up to a minute.
  schedule_clock->start(60 * 1000);
  ShowSchedule();
  connect(&front_, &TFrontEnd::ScanRecorded, this, &TMainForm::NotifyIfUnseen);
  // Without a notifier from outside, Notifier makes this same connection when it creates one.
  // Either way it is made once, so a click on a notice opens the history once.
  if (notifier_ != nullptr) {
    connect(notifier_, &TDesktopNotifier::OpenRequested, this, &TMainForm::OpenHistoryEntry);
  }
  connect(&front_.Scan(), &TScanControl::StateChanged, this, &TMainForm::UpdateState);
  connect(&front_.Scan(), &TScanControl::Beep, this, [] { QApplication::beep(); });
  connect(&front_.Scan(), &TScanControl::ScanFileChanged, this, &TMainForm::ShowScanFileText);
  connect(&front_.Scan(), &TScanControl::ProgressChanged, this, &TMainForm::ShowProgress);
  connect(&front_.Log(), &TReportLog::LineAdded, this, [this](const QString& line) {
    pending_lines_.append(line);
    // While a scan reports, lines (one per examined file with DisplayScnFiles) are appended
    // once per batch of events; otherwise at once.
    if (!front_.Scan().Scanning()) {
      // Takes along lines still held from a scan, and they come before this one, so the report
      // keeps the log's order.
      FlushReportLines();
    } else if (pending_lines_.size() == 1) {
      // Only the line that starts a batch queues a flush. If 50 lines arrive before the event loop
      // runs again, the size goes from 1 to 50, one call is queued at 1, and it appends all 50.
      // The flush empties the list, so the next line makes the size 1 and queues a new call.
      QMetaObject::invokeMethod(this, &TMainForm::FlushReportLines, Qt::QueuedConnection);
    }
  });
  connect(&front_.Log(), &TReportLog::Reloaded, this, [this] {
    // The memo is about to be rewritten from the log, so held lines must go; a flush already
    // queued would otherwise append them after the new text.
    pending_lines_.clear();
    ReportMemo->setPlainText(front_.Log().Lines().join(QLatin1Char('\n')));
  });
  // Start with whatever the log already holds.
  ReportMemo->setPlainText(front_.Log().Lines().join(QLatin1Char('\n')));
}

// Reads everything afresh instead of being told what changed, so calling it again does no harm. It
// needs the pages and the bottom strip to exist.
void TMainForm::UpdateState() {
  const TScanControl& scan = front_.Scan();
  ScanBTN->setText(scan.ScanCaption());
  SaveBTN->setEnabled(scan.SaveEnabled());
  const int page = static_cast<int>(scan.Page());
  // Has to be worked out before setCurrentIndex, after which the two indexes are equal. It is true
  // only on entering the report page, so later state changes there do not pull a reader back to
  // the end.
  const bool to_report = page != MainPages->currentIndex() && scan.Page() == TPage::Report;
  // Held lines go in before the cursor moves, so that End below is the end of the newest line.
  if (to_report) FlushReportLines();
  MainPages->setCurrentIndex(page);
  if (to_report) {
    // Lines added while the page was hidden may have scrolled it sideways: show the newest
    // lines from their beginning.
    ReportMemo->moveCursor(QTextCursor::End);
    ReportMemo->moveCursor(QTextCursor::StartOfLine);
    ReportMemo->horizontalScrollBar()->setValue(0);
  }
  ShowScanFileText();
  ShowProgress();
}

void TMainForm::ShowProgress() {
  ScanProgress->setText(front_.Scan().ProgressText());
  // UpdateState calls this too, so the busy bar follows the start and end of a scan even when no
  // progress signal comes with them.
  ScanBusy->setVisible(front_.Scan().Scanning());
}

void TMainForm::ShowScanFileText() {
  const QString text = front_.Scan().ScanFileText();
  // Cutting in the middle keeps the start of a path and the file name at its end readable. The cut
  // fits the label's width at this moment; the tooltip holds the full text.
  ScanFile->setText(ScanFile->fontMetrics().elidedText(text, Qt::ElideMiddle, ScanFile->width()));
  ScanFile->setToolTip(text);
}

void TMainForm::FlushReportLines() {
  // A queued flush may find the list already emptied by a direct one. Appending an empty text
  // would still add a blank line to the report.
  if (pending_lines_.isEmpty()) return;
  // Appending moves the view to the new line's end; keep the reader's horizontal place.
  QScrollBar* across = ReportMemo->horizontalScrollBar();
  const int at = across->value();
  // One append for the whole batch still gives one paragraph per line, but updates the view once
  // instead of once per line.
  ReportMemo->appendPlainText(pending_lines_.join(QLatin1Char('\n')));
  pending_lines_.clear();
  across->setValue(at);
}

// Gives -1 when nothing is selected, so test the result before using it as an index. With several
// rows selected it is the topmost one, whichever was clicked first.
int TMainForm::SelectedRow(QListView* view) const {
  const QList<int> rows = SelectedRows(view);
  return rows.isEmpty() ? -1 : rows.first();
}

QList<int> TMainForm::SelectedRows(QListView* view) const {
  QList<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows << index.row();
  // The selection model does not promise the rows in list order. Picking row 5 and then row 2 has
  // to give 2, 5, and SelectedRow then returns 2.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMainForm::ScanBTNClick() {
  int row = SelectedRow(PathList);
  if (row >= 0) {
    // A local copy, so the pointer passed on stays valid throughout the call even if the area list
    // changes meanwhile. With no area selected, null is passed instead.
    const QString caption = front_.Areas().Rows()[row].caption;
    front_.Scan().StartOrStop(&caption);
  } else {
    front_.Scan().StartOrStop(nullptr);
  }
}

// With no selection this passes -1 on; the row is not tested here.
void TMainForm::Delete1Click() { front_.RemoveUserArea(SelectedRow(PathList)); }
void TMainForm::Reftesh1Click() { front_.CreateDrivesList(); }
void TMainForm::Addfolder1Click() { add_user_path_form_->exec(); }

void TMainForm::ShowSchedule() {
  const Schedule& schedule = front_.AppliedSchedule();
  ScheduleLabel->setVisible(schedule.kind != Schedule::Kind::Off);
  // The text is computed from the current time on each call, so the minute timer's tick alone is
  // enough to move it to the following run.
  ScheduleLabel->setText(TScheduleText::NextRunText(
      schedule, !front_.Settings().Values().schedule_paths.empty(), QDateTime::currentDateTime()));
  ScheduleLabel->setToolTip(front_.ScheduleStateText());
}
void TMainForm::DelMenuPopup() {
  const QList<int> rows = SelectedRows(ScanList);
  Del->setVisible(front_.CanDeleteAny(rows));
  QuarantineAction->setVisible(front_.CanQuarantineAny(rows));
  // The two path commands appear once at least one selected row yields a path. Both handlers ask
  // StoredPaths again and cope with an empty answer, since they can also be called without the
  // menu.
  const bool with_path = !front_.StoredPaths(rows).isEmpty();
  OpenFolderAction->setVisible(with_path);
  CopyPathAction->setVisible(with_path);
}

void TMainForm::QuarantineClick() { front_.QuarantineDetectedFiles(SelectedRows(ScanList)); }

void TMainForm::OpenFolderClick() {
  const QStringList paths = front_.StoredPaths(SelectedRows(ScanList));
  if (paths.isEmpty()) return;
  // absolutePath works on the name alone, so /home/u/a.txt gives /home/u even when the file itself
  // is gone by now. fromLocalFile keeps characters such as # as part of the path.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

void TMainForm::CopyPathClick() {
  const QStringList paths = front_.StoredPaths(SelectedRows(ScanList));
  // When no selected entry has a path, the clipboard keeps what it held.
  if (!paths.isEmpty()) QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void TMainForm::QuarantineShowBTNClick() { quarantine_form_->Open(); }

void TMainForm::HistoryShowBTNClick() { history_form_->Open(); }

void TMainForm::OpenHistoryEntry(qint64 id) {
  if (isMinimized()) {
    // A plain show would leave a minimised window minimised, so it is restored explicitly. The
    // window comes up before the history dialog, which then opens over a visible parent.
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
  history_form_->Open(id);
}

void TMainForm::NotifyIfUnseen(qint64 id) {
  // Qt still counts a minimised window as visible, so both tests are needed. A window merely
  // covered by others is treated as seen and gives no notice.
  if (isVisible() && !isMinimized()) return;
  // Find can come back empty; then there is nothing to describe and no notice is sent.
  if (const auto entry = front_.History().Find(id)) {
    Notifier().Notify(id, TDesktopNotifier::ScanNotice(*entry), true, kScanNoticeExpireMs);
  }
}

// Creates the notifier on the first notice and keeps it for later ones. The window is its parent
// and deletes it. The connection is made here because FollowFrontEnd found no notifier to connect.
TDesktopNotifier& TMainForm::Notifier() {
  if (notifier_ == nullptr) {
    notifier_ = new TDesktopNotifier(QDBusConnection::sessionBus(), this);
    connect(notifier_, &TDesktopNotifier::OpenRequested, this, &TMainForm::OpenHistoryEntry);
  }
  return *notifier_;
}
void TMainForm::ScanShowBTNClick() { front_.Scan().ShowScanAreas(); }
void TMainForm::ReportShowBTNClick() { front_.Scan().ShowReport(); }
void TMainForm::DelClick() { front_.DeleteDetectedFiles(SelectedRows(ScanList)); }
void TMainForm::SaveBTNClick() { front_.SaveResults(); }
void TMainForm::OptionsShowBTNClick() { options_form_->Open(); }

void TMainForm::ScanListDblClick() {
  int row = SelectedRow(ScanList);
  if (row < 0) return;
  // The text is set before exec, which does not return until the dialog is closed. One dialog
  // object serves every entry, so the previous text is overwritten.
  information_form_->SetInformation(front_.InformationText(row));
  information_form_->exec();
}

void TMainForm::HelpBTNClick() {
  // Testing first lets a missing file produce the program's own message instead of a failed
  // attempt to open it.
  if (front_.HelpFileFound()) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(front_.HelpFile()));
  } else {
    front_.Prompts().Message(TUserPrompts::Kind::Error, tr("Файл помощи не найден!"));
  }
}

void TMainForm::AboutBTNClick() {
  about_form_->SetVersion(QLatin1String(kProgramVersion));
  about_form_->exec();
}

void TMainForm::showEvent(QShowEvent* event) {
  VersionLabel->setText(QLatin1String(kProgramVersion));
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window, and do not count. centred_ limits the move to the first real show, so a window hidden
  // and shown again stays where the user put it.
  if (!event->spontaneous() && screen() != nullptr && !centred_) {
    centred_ = true;
    // Subtracting the window's own centre turns the screen's centre into a top-left corner. An
    // available area of 1920 by 1040 at the origin has its centre at (959, 519), the window's is
    // (301, 256), and it moves to (658, 263).
    move(screen()->availableGeometry().center() - rect().center());
  }
  QWidget::showEvent(event);
  // Repeats the constructor's call because that one cut the file text to a label width read before
  // the window was laid out.
  UpdateState();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the numeric keypad carries KeypadModifier, which would fail the NoModifier test
  // below. Removing it treats both Enter keys alike, while Ctrl+Enter and the like still go to the
  // base class.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods == Qt::NoModifier && ScanBTN->isVisible() && ScanBTN->isEnabled()) {
    // click takes the same path as the mouse, through the clicked signal to ScanBTNClick.
    // Returning without the base class leaves the event accepted, so it goes no further.
    ScanBTN->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A false result vetoes the close: ignoring the event makes Qt keep the window open.
  if (front_.SaveOnClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace tarvenor
