#pragma once

namespace tarvenor::platform {

// A per-thread pointer to the scan job whose thread this is (nullptr on any other thread).
// The stop test of walks and examinations finds its job through it.
void* CurrentThreadJob();
void SetCurrentThreadJob(void* job);

}  // namespace tarvenor::platform
