# The translation check (ui/translations/check_translations.cmake) passes the repository's
# English translation and a finished fixture, and fails each fixture with a text that has no
# finished translation. Run with -DCHECK=<check script> -DTS_FILE=<repository .ts>
# -DWORK_DIR=<scratch folder>.
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_check ts_file out_result out_output)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DTS_FILE=${ts_file} -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# A file with one context holding the given messages.
function(write_ts name messages)
  file(WRITE "${WORK_DIR}/${name}.ts" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<!DOCTYPE TS>
<TS version=\"2.1\" language=\"en\" sourcelanguage=\"ru\">
<context>
    <name>tarvenor::TMainForm</name>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
${messages}</context>
</TS>
")
endfunction()

set(failures "")
run_check("${TS_FILE}" result output)
if(NOT result EQUAL 0)
  string(APPEND failures "the repository's translation is refused:\n${output}\n")
endif()

write_ts(finished "    <message>
        <source>Файлов заражено: %1; всего %2</source>
        <translation>Files infected: %1; of %2</translation>
    </message>
    <message>
        <source>Первая<byte value=\"xd\"/>вторая
третья</source>
        <translation>First<byte value=\"xd\"/>second
third</translation>
    </message>
    <message>
        <source>Старый</source>
        <translation type=\"vanished\">Old</translation>
    </message>
")
run_check("${WORK_DIR}/finished.ts" result output)
if(NOT result EQUAL 0)
  string(APPEND failures "a finished file is refused:\n${output}\n")
endif()

# name | message | the reason the check must give
set(bad_cases
  "unfinished|<message><source>Назад</source><translation type=\"unfinished\">Back</translation></message>|unfinished: Назад"
  "new_text|<message><source>Назад</source><translation type=\"unfinished\"></translation></message>|unfinished: Назад"
  "empty|<message><source>Назад</source><translation></translation></message>|empty translation: Назад"
  "none|<message><source>Назад</source></message>|no translation: Назад"
  "cyrillic|<message><source>Назад</source><translation>Назад</translation></message>|not plain ASCII: Назад"
  "typographic|<message><source>Далее…</source><translation>Next…</translation></message>|not plain ASCII: Далее…"
  "lost_argument|<message><source>[Пропущен] %1</source><translation>[Skipped]</translation></message>|placeholders differ: [Пропущен] %1"
  "extra_argument|<message><source>Готово</source><translation>Done %1</translation></message>|placeholders differ: Готово")
foreach(bad IN LISTS bad_cases)
  string(REPLACE "|" ";" parts "${bad}")
  list(GET parts 0 name)
  list(GET parts 1 message)
  list(GET parts 2 reason)
  write_ts(${name} "    ${message}\n")
  run_check("${WORK_DIR}/${name}.ts" result output)
  string(FIND "${output}" "${reason}" at)
  if(result EQUAL 0)
    string(APPEND failures "${name}: accepted\n")
  elseif(at EQUAL -1)
    string(APPEND failures "${name}: refused without '${reason}':\n${output}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
