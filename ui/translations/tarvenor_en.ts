<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>tarvenor::TAboutForm</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Антивирусный сканер.</source>
        <translation>Anti-malware scanner.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvenor::TAddUserPathForm</name>
    <message>
        <source>Область сканирования</source>
        <translation>Scan area</translation>
    </message>
    <message>
        <source>Добавление новой области сканирования.</source>
        <translation>Adding a new scan area.</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Принять</source>
        <translation>Apply</translation>
    </message>
</context>
<context>
    <name>tarvenor::TDesktopNotifier</name>
    <message>
        <source>Найдены вирусы: %1</source>
        <translation>Malware found: %1</translation>
    </message>
    <message>
        <source>Сканирование остановлено</source>
        <translation>Scan stopped</translation>
    </message>
    <message>
        <source>Сканирование завершено с ошибками</source>
        <translation>Scan finished with errors</translation>
    </message>
    <message>
        <source>Сканирование завершено, вирусов не найдено</source>
        <translation>Scan finished, no malware found</translation>
    </message>
    <message>
        <source>Файлов проверено: %1</source>
        <translation>Files checked: %1</translation>
    </message>
    <message>
        <source>Файлов заражено: %1</source>
        <translation>Files infected: %1</translation>
    </message>
    <message>
        <source>Файлов пропущено: %1</source>
        <translation>Files skipped: %1</translation>
    </message>
    <message>
        <source>Файлов проверено частично: %1</source>
        <translation>Files partly scanned: %1</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
</context>
<context>
    <name>tarvenor::TFrontEnd</name>
    <message>
        <source>Не удалось поместить в карантин файлов: %1. %2</source>
        <translation>Files that could not be moved to quarantine: %1. %2</translation>
    </message>
    <message>
        <source>Вы уверены что хотите удалить выбранные файлы (%1)?</source>
        <translation>Are you sure you want to delete the selected files (%1)?</translation>
    </message>
    <message>
        <source>Поместить выбранные файлы в карантин (%1)?</source>
        <translation>Move the selected files to quarantine (%1)?</translation>
    </message>
    <message>
        <source>Инициализация сканера...</source>
        <translation>Initializing the scanner...</translation>
    </message>
    <message>
        <source>Инициализация процедур сканирования.</source>
        <translation>Initializing the scan routines.</translation>
    </message>
    <message>
        <source>Загрузка файла конфигурации.</source>
        <translation>Loading the settings file.</translation>
    </message>
    <message>
        <source>Файл конфигураци не наиден!</source>
        <translation>Settings file not found!</translation>
    </message>
    <message>
        <source>Создание списка устройств.</source>
        <translation>Building the drive list.</translation>
    </message>
    <message>
        <source>Загрузка базы данных.</source>
        <translation>Loading the signature database.</translation>
    </message>
    <message>
        <source>Пропущена повреждённая база сигнатур: %1</source>
        <translation>Damaged signature database passed over: %1</translation>
    </message>
    <message>
        <source>Загрузка API модулей.</source>
        <translation>Loading the API plug-ins.</translation>
    </message>
    <message>
        <source>При инициализации сканера произошла ошибка!</source>
        <translation>An error occurred while initializing the scanner!</translation>
    </message>
    <message>
        <source>Версия Tarvenor: %1</source>
        <translation>Tarvenor version: %1</translation>
    </message>
    <message>
        <source>Версия ядра TRAV: %1</source>
        <translation>TRAV kernel version: %1</translation>
    </message>
    <message>
        <source>Версия сборки: %1</source>
        <translation>Build: %1</translation>
    </message>
    <message>
        <source>Размер базы данных: %1</source>
        <translation>Database size: %1</translation>
    </message>
    <message>
        <source>Путь</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>Вы уверены что хотите удалить этот файл?</source>
        <translation>Are you sure you want to delete this file?</translation>
    </message>
    <message>
        <source>Удален пользователем &gt;&gt; %1</source>
        <translation>Deleted by the user &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Ошибка при удалении &gt;&gt;%1</source>
        <translation>Could not delete &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Произошла ошибка при удалении файла! Возможно файл занят другим процессом или программой.</source>
        <translation>The file could not be deleted! It may be in use by another process or program.</translation>
    </message>
    <message>
        <source>Tarvenor AV отчет</source>
        <translation>Tarvenor AV report</translation>
    </message>
    <message>
        <source>Поместить этот файл в карантин?</source>
        <translation>Move this file to quarantine?</translation>
    </message>
    <message>
        <source>Сканирование по расписанию выключено.</source>
        <translation>Scheduled scanning is off.</translation>
    </message>
    <message>
        <source>Расписание действует: таймер systemd запущен.</source>
        <translation>The schedule is active: its systemd timer is running.</translation>
    </message>
    <message>
        <source>Расписание начнет действовать при следующем входе в систему.</source>
        <translation>The schedule starts with the next login.</translation>
    </message>
    <message>
        <source>Не удалось записать расписание: %1</source>
        <translation>The schedule could not be written: %1</translation>
    </message>
</context>
<context>
    <name>tarvenor::THistory</name>
    <message>
        <source>История сканирования недоступна: %1</source>
        <translation>The scan history is not available: %1</translation>
    </message>
    <message>
        <source>Файл не найден: %1</source>
        <translation>File not found: %1</translation>
    </message>
    <message>
        <source>Файл изменился после сканирования, команда не выполнена: %1</source>
        <translation>The file has changed since the scan; nothing was done: %1</translation>
    </message>
    <message>
        <source>Вы уверены что хотите удалить этот файл?</source>
        <translation>Are you sure you want to delete this file?</translation>
    </message>
    <message>
        <source>Ошибка при удалении &gt;&gt;%1</source>
        <translation>Could not delete &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Произошла ошибка при удалении файла! Возможно файл занят другим процессом или программой.</source>
        <translation>The file could not be deleted! It may be in use by another process or program.</translation>
    </message>
    <message>
        <source>Удален пользователем &gt;&gt; %1</source>
        <translation>Deleted by the user &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Поместить этот файл в карантин?</source>
        <translation>Move this file to quarantine?</translation>
    </message>
    <message>
        <source>Завершено</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>Остановлено</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>tarvenor::THistoryForm</name>
    <message>
        <source>История</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Проведенные сканирования, последние первыми.</source>
        <translation>Past scans, newest first.</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Область</source>
        <translation>Area</translation>
    </message>
    <message>
        <source>Проверено</source>
        <translation>Checked</translation>
    </message>
    <message>
        <source>Заражено</source>
        <translation>Infected</translation>
    </message>
    <message>
        <source>Итог</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Вирус</source>
        <translation>Detection</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Поместить в карантин</source>
        <translation>Move to quarantine</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>tarvenor::TInformationForm</name>
    <message>
        <source>Информация</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Просмотр информации о выбраном элементе.</source>
        <translation>Details of the selected entry.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvenor::TMainForm</name>
    <message>
        <source>Добавить папку…</source>
        <translation>Add folder...</translation>
    </message>
    <message>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>Копировать путь</source>
        <translation>Copy path</translation>
    </message>
    <message>
        <source>Область сканирования</source>
        <translation>Scan areas</translation>
    </message>
    <message>
        <source>Отчет</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>Настройка</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Помощь</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Сканировать</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Сохранить отчет</source>
        <translation>Save report</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Добавить область сканирования</source>
        <translation>Add scan area</translation>
    </message>
    <message>
        <source>Удалить область сканирования</source>
        <translation>Remove scan area</translation>
    </message>
    <message>
        <source>Обновить список</source>
        <translation>Refresh list</translation>
    </message>
    <message>
        <source>Удалить файл</source>
        <translation>Delete file</translation>
    </message>
    <message>
        <source>Файл помощи не найден!</source>
        <translation>Help file not found!</translation>
    </message>
    <message>
        <source>Карантин</source>
        <translation>Quarantine</translation>
    </message>
    <message>
        <source>Поместить в карантин</source>
        <translation>Move to quarantine</translation>
    </message>
    <message>
        <source>История</source>
        <translation>History</translation>
    </message>
</context>
<context>
    <name>tarvenor::TOptionsForm</name>
    <message>
        <source>Папка или файл целиком, или имя в любой папке. Пример: /home/user/Видео, node_modules, *.iso</source>
        <translation>A whole folder or file, or a name in any folder. Example: /home/user/Videos, node_modules, *.iso</translation>
    </message>
    <message>
        <source>Выбрать папку…</source>
        <translation>Choose folder...</translation>
    </message>
    <message>
        <source>Исключить папку</source>
        <translation>Exclude a folder</translation>
    </message>
    <message>
        <source>Расписание изменится после нажатия «Принять».</source>
        <translation>The schedule changes when you press Apply.</translation>
    </message>
    <message>
        <source>Настройка</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Настройка конфигурации Tarvenor Antivirus.</source>
        <translation>Tarvenor Antivirus settings.</translation>
    </message>
    <message>
        <source>Отображать проверяемые файлы в отчете</source>
        <translation>Show every checked file in the report</translation>
    </message>
    <message>
        <source>Автоматическое сохранениие отчета</source>
        <translation>Save the report automatically</translation>
    </message>
    <message>
        <source>Регистрировать Tarvenor AV в системном меню Windows</source>
        <translation>Add Tarvenor AV to the file managers&apos; context menu</translation>
    </message>
    <message>
        <source>Отчет   </source>
        <translation>Report   </translation>
    </message>
    <message>
        <source>Системное меню   </source>
        <translation>Context menu   </translation>
    </message>
    <message>
        <source>Автоматически</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Russian</translation>
    </message>
    <message>
        <source>Язык программы. Изменение вступит в силу после перезапуска программы.</source>
        <translation>The language of the program. A change takes effect the next time the program starts.</translation>
    </message>
    <message>
        <source>Язык   </source>
        <translation>Language   </translation>
    </message>
    <message>
        <source>Главное</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Фильтр сканирования</source>
        <translation>Scan filter</translation>
    </message>
    <message>
        <source>Пути сканирования</source>
        <translation>Scan folders</translation>
    </message>
    <message>
        <source>Модули</source>
        <translation>Plug-ins</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Принять</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Путь</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>Фильтр</source>
        <translation>Filter entry</translation>
    </message>
    <message>
        <source>Tarvenor AV отчет</source>
        <translation>Tarvenor AV report</translation>
    </message>
    <message>
        <source>Исключения</source>
        <translation>Exclusions</translation>
    </message>
    <message>
        <source>Исключение</source>
        <translation>Exclusion</translation>
    </message>
    <message>
        <source>Исключение &quot;%1&quot; не может быть сохранено: путь должен начинаться с &quot;/&quot; или &quot;**/&quot;.</source>
        <translation>The exclusion &quot;%1&quot; cannot be saved: a path must start with &quot;/&quot; or &quot;**/&quot;.</translation>
    </message>
    <message>
        <source>Исключение &quot;%1&quot; исключает из проверки всю папку %2. Продолжить?</source>
        <translation>The exclusion &quot;%1&quot; leaves the whole folder %2 out of scans. Continue?</translation>
    </message>
    <message>
        <source>Выключено</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Ежедневно</source>
        <translation>Daily</translation>
    </message>
    <message>
        <source>Еженедельно</source>
        <translation>Weekly</translation>
    </message>
    <message>
        <source>Понедельник</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Вторник</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Среда</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Четверг</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Пятница</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Суббота</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>Воскресенье</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Сканировать   </source>
        <translation>Scan   </translation>
    </message>
    <message>
        <source>Области сканирования   </source>
        <translation>Scan areas   </translation>
    </message>
    <message>
        <source>Помещать найденное в карантин</source>
        <translation>Quarantine what is found</translation>
    </message>
    <message>
        <source>Проверять архивы</source>
        <translation>Scan inside archives</translation>
    </message>
    <message>
        <source>Проверять файлы внутри архивов, сжатых файлов и писем.</source>
        <translation>Scan the files inside archives, compressed files and mail.</translation>
    </message>
    <message>
        <source>Проверять все файлы</source>
        <translation>Scan all files</translation>
    </message>
    <message>
        <source>Проверять все файлы папок, а не только файлы из фильтра.</source>
        <translation>Scan every file of a folder, not only the files the filter names.</translation>
    </message>
    <message>
        <source>Проверка   </source>
        <translation>Scanning   </translation>
    </message>
    <message>
        <source>Расписание</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Обнаруживать нежелательные программы</source>
        <translation>Detect potentially unwanted programs</translation>
    </message>
    <message>
        <source>Сообщать и о программах, которые не вредоносны, но нежелательны многим: рекламных, средствах удалённого доступа и подобных.</source>
        <translation>Also report programs that are not malware but that many people do not want: adware, remote-access tools and the like.</translation>
    </message>
    <message>
        <source>Проверять программы и архивы независимо от расширения</source>
        <translation>Check programs and archives whatever their name</translation>
    </message>
    <message>
        <source>Проверять и файлы, которых нет в фильтре, когда их первые байты показывают программу, сценарий (#!/) или архив.</source>
        <translation>Also check files the filter does not list when their first bytes show a program, a script (#!/) or an archive.</translation>
    </message>
</context>
<context>
    <name>tarvenor::TPluginAPIForm</name>
    <message>
        <source>Информация о модуле</source>
        <translation>Plug-in information</translation>
    </message>
    <message>
        <source>Информация</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Просмотр информации о выбраном модуле.</source>
        <translation>Details of the selected plug-in.</translation>
    </message>
    <message>
        <source>Имя плагина:</source>
        <translation>Plug-in name:</translation>
    </message>
    <message>
        <source>Автор плагина:</source>
        <translation>Plug-in author:</translation>
    </message>
    <message>
        <source>Дополнительная информация:</source>
        <translation>More information:</translation>
    </message>
    <message>
        <source>Размещение:</source>
        <translation>Location:</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvenor::TQuarantine</name>
    <message>
        <source>Ошибка открытия карантина: %1</source>
        <translation>Cannot open the quarantine: %1</translation>
    </message>
    <message>
        <source>Удалено из карантина по сроку хранения: %1</source>
        <translation>Removed from quarantine after the keeping period: %1</translation>
    </message>
    <message>
        <source>Ошибка очистки карантина: %1</source>
        <translation>Cannot clear the quarantine: %1</translation>
    </message>
    <message>
        <source>Помещен в карантин &gt;&gt; %1</source>
        <translation>Moved to quarantine &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Ошибка при помещении в карантин &gt;&gt;%1</source>
        <translation>Error moving to quarantine &gt;&gt;%1</translation>
    </message>
    <message>
        <source>Произошла ошибка при помещении файла в карантин! %1</source>
        <translation>The file could not be moved to quarantine! %1</translation>
    </message>
    <message>
        <source>Ошибка чтения карантина: %1</source>
        <translation>Cannot read the quarantine: %1</translation>
    </message>
    <message>
        <source>Восстановить файл %1 из карантина?</source>
        <translation>Restore the file %1 from quarantine?</translation>
    </message>
    <message>
        <source>Файл %1 уже существует. Заменить его?</source>
        <translation>The file %1 already exists. Replace it?</translation>
    </message>
    <message>
        <source>Восстановлен из карантина &gt;&gt; %1</source>
        <translation>Restored from quarantine &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Файл %1 в карантине был изменен и не может быть восстановлен.</source>
        <translation>The quarantined copy of %1 was altered and cannot be restored.</translation>
    </message>
    <message>
        <source>Файл %1 уже существует и не был заменен.</source>
        <translation>The file %1 already exists and was not replaced.</translation>
    </message>
    <message>
        <source>Ошибка при восстановлении файла: %1</source>
        <translation>Error restoring the file: %1</translation>
    </message>
    <message>
        <source>Удалить файл %1 из карантина навсегда?</source>
        <translation>Delete the file %1 from quarantine for good?</translation>
    </message>
    <message>
        <source>Удален из карантина &gt;&gt; %1</source>
        <translation>Deleted from quarantine &gt;&gt; %1</translation>
    </message>
    <message>
        <source>Ошибка при удалении файла: %1</source>
        <translation>Error deleting the file: %1</translation>
    </message>
    <message>
        <source>Удалить все файлы из карантина навсегда?</source>
        <translation>Delete every file in quarantine for good?</translation>
    </message>
    <message>
        <source>Карантин очищен, удалено файлов: %1</source>
        <translation>Quarantine cleared, files deleted: %1</translation>
    </message>
</context>
<context>
    <name>tarvenor::TQuarantineForm</name>
    <message>
        <source>Карантин</source>
        <translation>Quarantine</translation>
    </message>
    <message>
        <source>Файлы, помещенные в карантин, не могут быть запущены.</source>
        <translation>Files in quarantine cannot be run.</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Вирус</source>
        <translation>Detection</translation>
    </message>
    <message>
        <source>Исходный путь</source>
        <translation>Original path</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Восстановить</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Очистить всё</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>Хранить файлы (дней):</source>
        <translation>Keep files (days):</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>tarvenor::TScanControl</name>
    <message>
        <source>Итого: просмотрено файлов %1, прочитано %2 за %3</source>
        <translation>Total: %1 files examined, %2 read in %3</translation>
    </message>
    <message>
        <source>Просмотрено файлов: %1, прочитано: %2, прошло: %3</source>
        <translation>Files examined: %1, read: %2, elapsed: %3</translation>
    </message>
    <message>
        <source>%1 Б</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Сканировать</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Сканер не инициализирован!</source>
        <translation>The scanner is not initialized!</translation>
    </message>
    <message>
        <source>Область сканирования не выбранна, <byte value="xd"/>или указанного пути не существует!</source>
        <translation>No scan area is selected, <byte value="xd"/>or its path does not exist!</translation>
    </message>
    <message>
        <source>Сканирование запущено</source>
        <translation>Scan started</translation>
    </message>
    <message>
        <source>Объект сканирования: %1</source>
        <translation>Scan target: %1</translation>
    </message>
    <message>
        <source> &gt;&gt; Проверка файла &gt;&gt; %1</source>
        <translation> &gt;&gt; Checking file &gt;&gt; %1</translation>
    </message>
    <message>
        <source>[Пропущен] %1</source>
        <translation>[Skipped] %1</translation>
    </message>
    <message>
        <source>[Заражен - %1 ] %2</source>
        <translation>[Infected - %1 ] %2</translation>
    </message>
    <message>
        <source>Сканирование завершено</source>
        <translation>Scan finished</translation>
    </message>
    <message>
        <source>Файлов проверено: %1</source>
        <translation>Files checked: %1</translation>
    </message>
    <message>
        <source>Файлов пропущено: %1</source>
        <translation>Files skipped: %1</translation>
    </message>
    <message>
        <source>Файлов заражено: %1</source>
        <translation>Files infected: %1</translation>
    </message>
    <message>
        <source> (в %1)</source>
        <translation> (in %1)</translation>
    </message>
    <message>
        <source>предел вложенности</source>
        <translation>nesting depth limit</translation>
    </message>
    <message>
        <source>предел объёма</source>
        <translation>size limit</translation>
    </message>
    <message>
        <source>предел числа файлов</source>
        <translation>member count limit</translation>
    </message>
    <message>
        <source>предел времени</source>
        <translation>time limit</translation>
    </message>
    <message>
        <source>зашифрованный файл</source>
        <translation>encrypted member</translation>
    </message>
    <message>
        <source>повреждённый или неподдерживаемый файл</source>
        <translation>damaged or unsupported entry</translation>
    </message>
    <message>
        <source>слишком большой вложенный архив</source>
        <translation>nested container too large</translation>
    </message>
    <message>
        <source>предел памяти</source>
        <translation>memory limit</translation>
    </message>
    <message>
        <source>Проверен частично (%1): %2</source>
        <translation>Partly scanned (%1): %2</translation>
    </message>
    <message>
        <source>Файлов проверено частично: %1</source>
        <translation>Files partly scanned: %1</translation>
    </message>
</context>
<context>
    <name>tarvenor::TScheduleText</name>
    <message>
        <source>Сканирование по расписанию выключено.</source>
        <translation>Scheduled scanning is off.</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Проверка %1 не будет выполнена: не выбрано ни одной области.</source>
        <translation>The scan of %1 will not run: no area is chosen.</translation>
    </message>
    <message>
        <source>Следующая проверка: %1.</source>
        <translation>Next scan: %1.</translation>
    </message>
</context>
<context>
    <name>tarvenor::TSettings</name>
    <message>
        <source>%1 содержит символы, которые нельзя сохранить в файле конфигурации!
%2</source>
        <translation>%1 contains characters that cannot be saved in the settings file!
%2</translation>
    </message>
</context>
<context>
    <name>tarvenor::TSignatureStatus</name>
    <message>
        <source>Сигнатур: %1, дата баз неизвестна</source>
        <translation>Signatures: %1, date unknown</translation>
    </message>
    <message>
        <source>Сигнатур: %1, базы от %2</source>
        <translation>Signatures: %1, dated %2</translation>
    </message>
    <message>
        <source>Базы сигнатур устарели</source>
        <translation>The signatures are out of date</translation>
    </message>
    <message>
        <source>Запуск обновления баз…</source>
        <translation>Starting the signature update...</translation>
    </message>
    <message>
        <source>Обновление баз запущено: новые базы появятся здесь, когда будут загружены.</source>
        <translation>The signature update has started: the new signatures will show here once they are loaded.</translation>
    </message>
    <message>
        <source>Программа обновления баз не установлена. Установите её командой: %1</source>
        <translation>The signature updater is not installed. Install it with: %1</translation>
    </message>
    <message>
        <source>Не удалось запустить обновление баз: %1</source>
        <translation>The signature update could not be started: %1</translation>
    </message>
</context>
<context>
    <name>tarvenor::TSignatureStatusBar</name>
    <message>
        <source>Обновить базы</source>
        <translation>Update signatures</translation>
    </message>
</context>
</TS>
