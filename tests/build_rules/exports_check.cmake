# Fails when a host program's dynamic symbol table defines anything of its own but the eleven
# host services. Not the program's own, and so let through: the symbols the toolchain always
# defines, the standard library's data that the linker copies into the program (stdout, ...),
# and the type information of the standard library's and Qt's classes and the standard
# library's static locals, which must stay visible so that the shared libraries the program uses
# see one copy of each. Also let through: liblzma's decoder set-up functions, which the program
# defines so that libarchive's calls reach its decoder memory limit (platform/lzma_decoder_guard.h).
# Run as: cmake -DNM=<nm> -DPROGRAM=<file> -DLIST=<host_services.list> -P exports_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" -D --defined-only "${PROGRAM}" OUTPUT_VARIABLE table
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()
file(READ "${LIST}" list_text)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" wanted "${list_text}")
string(REPLACE "\n" ";" lines "${table}")
set(found "")
set(unexpected "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^.* " "" symbol "${line}")
  string(REGEX REPLACE "@.*" "" symbol "${symbol}")
  if(symbol IN_LIST wanted)
    list(APPEND found "${symbol}")
  elseif(NOT symbol MATCHES "^(_IO_stdin_used|_init|_fini|__bss_start|_edata|_end|__data_start|data_start|__dso_handle|__(asan|lsan|tsan|ubsan|sanitizer)_.*)$"
         AND NOT symbol MATCHES "^lzma_(raw_decoder|stream_decoder|alone_decoder|code)$"
         AND NOT symbol MATCHES "^(stdin|stdout|stderr|environ|__environ|optarg|optind|opterr|optopt|program_invocation_name|program_invocation_short_name)$"
         AND NOT symbol MATCHES "^_Z(T[ISV]|GV)?Z?N?K?(St|__gnu_cxx|__cxxabiv1)"
         AND NOT (symbol MATCHES "^_ZT[ISV]" AND NOT symbol MATCHES "8tarvenor"))
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()
foreach(symbol IN LISTS wanted)
  if(NOT symbol IN_LIST found)
    message(FATAL_ERROR "${PROGRAM} does not export the host service ${symbol}")
  endif()
endforeach()
if(unexpected)
  list(LENGTH unexpected count)
  list(SUBLIST unexpected 0 20 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} exports ${count} symbols besides the host services:\n  ${shown}")
endif()
message(STATUS "${PROGRAM} exports the host services and nothing else")
