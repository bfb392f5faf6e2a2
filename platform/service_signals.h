#pragma once
// The signals that steer a service, read as events from a descriptor (signalfd) instead of
// handlers: SIGTERM and SIGINT stop it, SIGUSR2 reloads its data, SIGHUP reopens its log.
// SIGPIPE is ignored, so a client that went away shows as a failed write.

namespace tarvenor::platform {

enum class ServiceSignal { None, Stop, Reload, ReopenLog };

// Blocks the four signals in the calling thread (call before starting threads, which inherit
// the mask) and returns a non-blocking, close-on-exec descriptor that becomes readable when one
// arrives; -1 on failure.
int OpenServiceSignals();

// The next pending signal on fd, None when there is none.
ServiceSignal ReadServiceSignal(int fd);

}  // namespace tarvenor::platform
