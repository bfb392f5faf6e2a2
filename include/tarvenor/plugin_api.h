/*
 * Tarvenor AV plug-in interface. A plug-in is a shared library placed anywhere under the
 * folder "ModulesAPI/" beside the program, with the extension ".so" or ".dll" (any letter
 * case). It needs this header and nothing else of Tarvenor AV to be built.
 *
 * Conventions for everything below:
 *  - Every entry point and every host service uses the C calling convention; export the
 *    entries by exactly these names with C linkage (entry names are case-sensitive:
 *    APIPlugInitOnScan begins with three capitals, every other entry with one).
 *  - Texts are NUL-terminated single-byte texts. Names, authors, descriptions, log lines and
 *    malware names are in code page 1251; paths are the file system's own bytes (UTF-8 on
 *    Linux), with "/" as the separator. Folder paths end with "/".
 *  - A null text address is read by the host as an empty text (exceptions are stated below).
 *  - Whoever passes a text keeps owning it; the receiver copies what it needs.
 *  - An entry should not let a C++ exception escape; if one does, the host treats it as a
 *    failure inside the entry (see each entry). A crash inside a plug-in ends the program.
 *
 * Plug-ins find the host services with dlsym() on the host module handle that InitApiPlug
 * receives, for instance:
 *
 *   TApiAddToExtList add = (TApiAddToExtList)dlsym(host, TRV_API_ADD_TO_EXT_LIST);
 *   if (add) add(".sh");
 */
#ifndef TARVENOR_PLUGIN_API_H
#define TARVENOR_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Plug-in kinds: the value ApiPluginGetType returns. ---------------------------------- */

/* Consulted through ApiPlugScanFile before the host's own test of every examined file. */
#define TRV_PLUGIN_KIND_SCANNER 1001
/* Told through APIPlugInitOnScan when a scan job that notifies plug-ins starts. */
#define TRV_PLUGIN_KIND_SCAN_START 1002
/* Consulted exactly like kind 1001. */
#define TRV_PLUGIN_KIND_SCANNER_2 1003
/* Any other kind is loaded and listed only. Every kind is told of every detection through
 * ApiPlugSendInfected. */

/* ---- Result codes of ApiPlugScanFile. ------------------------------------------------------ */

/* Nothing to do (also the meaning of any value not listed here). */
#define TRV_RESULT_NONE 0
/* The host calls ApiPlugGetScanDir and walks the folder it returns, at once. */
#define TRV_RESULT_SCAN_DIR 1101
/* The host calls ApiPlugGetScanFile and examines the file it returns, at once (that
 * examination consults the plug-ins again). */
#define TRV_RESULT_SCAN_FILE 1102
/* The host waits until the plug-in calls ExitWaitForPlugin (returns at once when no wait is
 * pending). */
#define TRV_RESULT_WAIT 1103
/* As 1103; when this is the last answer of all consulted plug-ins, the host skips its own
 * test of the file and reports nothing for it: the plug-in has taken the file over. */
#define TRV_RESULT_TAKE_OVER 1104

/* A hand-over (1101, 1102) of a path already under examination further up the same chain of
 * hand-overs is refused, and hand-overs nest at most TRV_MAX_HAND_OVER_DEPTH deep; a refused
 * hand-over examines nothing. ApiScanFileInThread and ApiScanDirInThread count toward that
 * depth only: a plug-in may examine again, from inside ApiPlugSendInfected, a file it has just
 * cleaned, and the depth limit alone ends a plug-in that keeps examining the file it is being
 * asked about. */
#define TRV_MAX_HAND_OVER_DEPTH 16

/* ---- Entry points a plug-in exports, as the host calls them. -------------------------------
 * Loading (once, at program start, on the loading thread) calls, in this order:
 * ApiPluginGetName, ApiPluginGetAutor, ApiPluginGetInfo, ApiPluginGetType, InitApiPlug.
 * A library without ApiPluginGetInfo is not a plug-in and is released. A failure at load
 * (a required entry missing, a null name or author, an exception out of an entry) leaves the
 * module unlisted, and the host never calls it again. A module that failed before its
 * InitApiPlug was called is released; one whose InitApiPlug ran (and then failed) stays
 * loaded until the program ends, so a thread it started keeps its code. */

/* Required. Description text; the host keeps the address (not a copy) for the whole run, so
 * return static text. Null: empty description. */
typedef const char* (*TApiPluginGetInfo)(void);
/* Required. Name text; copied at once, cut to 255 characters. Must not be null. */
typedef const char* (*TApiPluginGetName)(void);
/* Required. Author text; copied at once, cut to 255 characters. Must not be null. */
typedef const char* (*TApiPluginGetAutor)(void);
/* Required. The plug-in kind (see above). */
typedef int32_t (*TApiPluginGetType)(void);
/* Required; called last at load with the host module handle (a dlopen handle) on which the
 * host services are found with dlsym. Host services may be called from here already. A scan
 * job asked for from here (ApiScanFile, ApiScanDir, ApiOnScanStart) is held until every
 * plug-in is loaded; see ApiScanFile. */
typedef void (*TInitApiPlug)(void* host_module);

/* Kinds 1001 and 1003: called before the host's own test of each examined file, on the
 * scanning thread, with the file's path. Returns a result code. An exception out of it stops
 * the consulting of further plug-ins for this file; the host then tests the file itself. */
typedef int32_t (*TApiPlugScanFile)(const char* path);
/* After 1101: the folder path (ending with "/") to walk; copied at once. */
typedef const char* (*TApiPlugGetScanDir)(void);
/* After 1102: the file path to examine; copied at once. */
typedef const char* (*TApiPlugGetScanFile)(void);
/* Any kind: called after each detection reported by the host's examination, with the path of
 * the infected file, on the scanning thread. An exception out of it stops the notice (later
 * plug-ins are not told of this detection). */
typedef void (*TApiPlugSendInfected)(const char* path);
/* Kind 1002: called on the job's thread when a scan job that notifies plug-ins starts,
 * before its first file. An exception out of it ends that job (without its end notice). */
typedef void (*TAPIPlugInitOnScan)(void);
/* Looked up but never called by the host; their forms are not fixed. Entry names:
 * "ApiPlugMessage", "ApiPlugScanDir". */

/* ---- Host services, found with dlsym on the host module handle. -----------------------------
 * Each may be called at any time after the plug-in's InitApiPlug has begun, on any thread.
 * When the program ends it waits (a few seconds at most) for the service calls under way to
 * return; a walk on a thread of the plug-in's own then stops at its next file, and from then
 * on every service does nothing.
 * Reports reach the host exactly as its own scanner's do. The host copies every text before
 * it returns. No exception ever comes out of a service.
 *
 * Failures: when a service is called from inside an entry that the host called, a failure
 * inside the host (for instance in the routine that shows a detection) is handed back to the
 * host when that entry returns, and is then treated as a failure inside that entry; the
 * services called later within the same entry do nothing. Called from a thread of the
 * plug-in's own, such a failure is dropped.
 *
 * Threads: while a scan job runs or the host is loading plug-ins, ApiScanFileInThread,
 * ApiScanDirInThread and ApiScanFileInPlugin called from a thread of the plug-in's own (not
 * from inside an entry the host called) are refused: nothing is examined or reported, and
 * ApiScanFileInPlugin returns 0. One of them admitted before a job starts runs to its end
 * first: the job waits for it. Called from inside an entry they run at once, nested.
 * ApiAddToExtList is never refused: the filter has a lock of its own. */

/* Reports file as infected with malware name (code page 1251); plug-ins are not told. */
typedef void (*TApiOnVirFound)(const char* file, const char* name);
#define TRV_API_ON_VIR_FOUND "ApiOnVirFound"
/* Adds one line (code page 1251) to the host's results list and report, as a warning. */
typedef void (*TApiOnAddToLogString)(const char* text);
#define TRV_API_ON_ADD_TO_LOG_STRING "ApiOnAddToLogString"
/* Appends ext unchanged to the scan filter for the rest of the run: no lower-casing, no dot
 * added, duplicates kept. Only lower-case entries with their leading dot (".sh") ever match;
 * an entry added twice makes matching files be examined twice. From any thread at any time;
 * a walk under way applies it from its next file on. */
typedef void (*TApiAddToExtList)(const char* ext);
#define TRV_API_ADD_TO_EXT_LIST "ApiAddToExtList"
/* Prepares a new scan job for one file (plug-ins of kind 1002 are told when it starts) and
 * hands it to the host, which shows and starts it; returns once the host has done so. A null
 * path does nothing. The host may decline to start the job while another scan runs. Asked for
 * while the host loads plug-ins (from InitApiPlug, or from a thread started there), the request
 * is held and returns at once; once every plug-in is loaded the host handles the held requests
 * in the order they were made, exactly as if they were made then. */
typedef void (*TApiScanFile)(const char* file);
#define TRV_API_SCAN_FILE "ApiScanFile"
/* As ApiScanFile for a folder tree; folder ends with "/" (none is added). */
typedef void (*TApiScanDir)(const char* folder);
#define TRV_API_SCAN_DIR "ApiScanDir"
/* Asks the host to show and start its most recently prepared scan job. Held while plug-ins
 * load, as ApiScanFile. */
typedef void (*TApiOnScanStart)(void);
#define TRV_API_ON_SCAN_START "ApiOnScanStart"
/* Tests file against the signature database alone (no plug-in consulted, nothing reported
 * except an unreadable file). Returns 1 and stores in *vir_name the address of the malware
 * name (code page 1251, owned by the host, valid until the next call of this service) when a
 * signature matched; returns 0 and leaves *vir_name unchanged otherwise. vir_name may be
 * null. */
typedef uint8_t (*TApiScanFileInPlugin)(const char* file, const char** vir_name);
#define TRV_API_SCAN_FILE_IN_PLUGIN "ApiScanFileInPlugin"
/* Ends a wait the host takes after result code 1103 or 1104. Any thread. */
typedef void (*TExitWaitForPlugin)(void);
#define TRV_EXIT_WAIT_FOR_PLUGIN "ExitWaitForPlugin"
/* Walks folder (ending with "/") through the scan filter on the calling thread and returns
 * when done; every outcome is reported, plug-ins are consulted and told of detections. */
typedef void (*TApiScanDirInThread)(const char* folder);
#define TRV_API_SCAN_DIR_IN_THREAD "ApiScanDirInThread"
/* Examines one file on the calling thread and returns when done, reporting its outcome. */
typedef void (*TApiScanFileInThread)(const char* file);
#define TRV_API_SCAN_FILE_IN_THREAD "ApiScanFileInThread"
/* Reports file as unreadable. */
typedef void (*TApiOnReadError)(const char* file);
#define TRV_API_ON_READ_ERROR "ApiOnReadError"

#ifdef __cplusplus
}
#endif

#endif /* TARVENOR_PLUGIN_API_H */
