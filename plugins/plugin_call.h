#pragma once
// The host's side of a call into a plug-in entry: how a failure inside a host service gets
// back to the host, and how far hand-overs may nest. Both are per thread, since a plug-in's
// entries and the services it calls back run on the thread that called the entry.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace tarvenor::plugin_call {

// Hand-overs (result codes 1101/1102) and examinations a plug-in starts through
// ApiScanFileInThread/ApiScanDirInThread nest at most this deep on one thread.
inline constexpr int kMaxHandOverDepth = 16;

struct EntryState {
  int depth = 0;               // entry calls in progress on this thread
  std::exception_ptr pending;  // a service failure waiting for its entry to return
};
EntryState& ThisThread();

// True when this thread is inside an entry that the host called (so a service call on it
// is nested in the host's own work rather than coming from a thread of the plug-in's own).
inline bool InsideEntry() { return ThisThread().depth > 0; }
// True when a service failure is waiting to be handed back: the services called later in
// the same entry do nothing, as the plug-in's code would have been unwound past them.
inline bool FailurePending() { return ThisThread().pending != nullptr; }
// Called by a service's catch(...): inside an entry the failure is kept and raised again in
// the host once the entry returns; on a thread of the plug-in's own there is no host frame
// to take it, and it is dropped.
void HandBack(std::exception_ptr failure);

// Calls a plug-in entry. A C++ exception out of the entry, or a failure that a service
// handed back while the entry ran, leaves this call as an exception, so the host contains
// it exactly where it contains failures inside entries.
template <class Entry>
decltype(auto) CallEntry(Entry&& entry) {
  struct Scope {
    EntryState& state;
    explicit Scope(EntryState& s) : state(s) { ++state.depth; }
    ~Scope() {
      --state.depth;
      state.pending = nullptr;
    }
    void RaisePending() {
      if (state.pending) std::rethrow_exception(std::exchange(state.pending, nullptr));
    }
  } scope(ThisThread());
  if constexpr (std::is_void_v<decltype(entry())>) {
    entry();
    scope.RaisePending();
  } else {
    auto result = entry();
    scope.RaisePending();
    return result;
  }
}

// One link of the chain of paths under examination through the plug-in steps on this
// thread (consult stages, detection notices and hand-overs, outermost first).
class ChainLink {
 public:
  // A consult stage or detection notice for path: always joins the chain.
  static ChainLink Examining(const std::string& path) { return ChainLink(path, Kind::Examining); }
  // A hand-over of path: joins only when path is not already on the chain and fewer than
  // kMaxHandOverDepth hand-overs are in progress; otherwise Refused() is true and the caller
  // examines nothing.
  static ChainLink HandOver(const std::string& path) { return ChainLink(path, Kind::HandOver); }
  // An examination a plug-in asked for through a service: counts toward the depth like a
  // hand-over, but a path already on the chain is admitted (a plug-in that cleaned a file in
  // its detection notice may examine it again). Refused only at kMaxHandOverDepth.
  static ChainLink Requested(const std::string& path) { return ChainLink(path, Kind::Requested); }
  ChainLink(ChainLink&& other) noexcept;
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;
  ChainLink& operator=(ChainLink&&) = delete;
  ~ChainLink();

  bool Refused() const { return !joined_; }

 private:
  enum class Kind { Examining, HandOver, Requested };
  ChainLink(const std::string& path, Kind kind);
  bool joined_ = false;
  bool hand_over_ = false;
};

}  // namespace tarvenor::plugin_call
