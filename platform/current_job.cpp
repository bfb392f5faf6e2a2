/*
 * Keeps one untyped pointer per thread; a thread that never set it reads nullptr.
 */
#include "platform/current_job.h"

namespace tarvenor::platform {

namespace {
thread_local void* g_thread_job = nullptr;
}  // namespace

void* CurrentThreadJob() { return g_thread_job; }

void SetCurrentThreadJob(void* job) { g_thread_job = job; }

}  // namespace tarvenor::platform
