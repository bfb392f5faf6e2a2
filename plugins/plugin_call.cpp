/*
 * Keeps, for each thread, the pending service failure and the chain of paths under examination,
 * which ChainLink objects lengthen and shorten.
 */
#include "plugins/plugin_call.h"

#include <algorithm>
#include <vector>

namespace tarvenor::plugin_call {

namespace {

struct Chain {
  std::vector<std::string> paths;
  int hand_overs = 0;
};

Chain& ThisThreadChain() {
  thread_local Chain chain;
  return chain;
}

}  // namespace

EntryState& ThisThread() {
  thread_local EntryState state;
  return state;
}

void HandBack(std::exception_ptr failure) {
  EntryState& state = ThisThread();
  // While one failure is pending, later ones are dropped.
  if (state.depth > 0 && !state.pending) state.pending = std::move(failure);
}

ChainLink::ChainLink(const std::string& path, Kind kind) : hand_over_(kind != Kind::Examining) {
  Chain& chain = ThisThreadChain();
  if (hand_over_) {
    // With 16 in progress the next is refused; joined_ stays false, so the destructor undoes
    // nothing.
    if (chain.hand_overs >= kMaxHandOverDepth) return;
    if (kind == Kind::HandOver &&
        std::find(chain.paths.begin(), chain.paths.end(), path) != chain.paths.end()) {
      return;
    }
    ++chain.hand_overs;
  }
  chain.paths.push_back(path);
  joined_ = true;
}

ChainLink::ChainLink(ChainLink&& other) noexcept
    : joined_(std::exchange(other.joined_, false)), hand_over_(other.hand_over_) {}

ChainLink::~ChainLink() {
  if (!joined_) return;
  Chain& chain = ThisThreadChain();
  // Removes the last path, so links must end in reverse order on their own thread.
  chain.paths.pop_back();
  if (hand_over_) --chain.hand_overs;
}

}  // namespace tarvenor::plugin_call
