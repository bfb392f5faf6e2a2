/* Example plug-in: scan shell and Python scripts too.
 *
 * Built against tarvenor/plugin_api.h alone, as any plug-in author would build one. At load it
 * adds ".sh" and ".py" to the scan filter, so every folder scan of the run examines those
 * files as well. It takes no other part in scanning, so its kind is one that is listed only.
 *
 * Build by hand:  cc -shared -fPIC -I<tarvenor>/include script_filter.c -o script_filter.so
 * and place the result anywhere under ModulesAPI/ beside the program. */

#include <dlfcn.h>
#include <stddef.h>

#include "tarvenor/plugin_api.h"

/* Texts shown to the user are in code page 1251: "Фильтр скриптов" (script filter). */
const char* ApiPluginGetName(void) {
  return "\xD4\xE8\xEB\xFC\xF2\xF0 \xF1\xEA\xF0\xE8\xEF\xF2\xEE\xE2";
}

const char* ApiPluginGetAutor(void) { return "Tarvenor AV"; }

const char* ApiPluginGetInfo(void) {
  return "Adds the extensions .sh and .py to the scan filter, so shell and Python scripts are "
         "scanned too.";
}

/* Neither consulted (1001, 1003) nor told of scan starts (1002): listed only. */
int32_t ApiPluginGetType(void) { return 1000; }

void InitApiPlug(void* host_module) {
  TApiAddToExtList add_to_ext_list = (TApiAddToExtList)dlsym(host_module, TRV_API_ADD_TO_EXT_LIST);
  if (add_to_ext_list == NULL) return; /* a host without the service: nothing to add */
  /* Filter entries are compared as written: lower case, with the leading dot. */
  add_to_ext_list(".sh");
  add_to_ext_list(".py");
}
