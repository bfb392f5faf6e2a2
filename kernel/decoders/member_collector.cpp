/*
 * Gathers members and their bytes into one result until a limit is passed, after which StartMember
 * and Append refuse everything.
 */
#include "kernel/decoders/member_collector.h"

#include <utility>

namespace tarvenor::decoders {

bool MemberCollector::StartMember(std::string name) {
  if (Stopped()) return false;
  // The refused member is not added, so StopAtLimit marks the one before it incomplete.
  if (result_.members.size() >= limits_.max_members) {
    StopAtLimit();
    return false;
  }
  result_.members.push_back(DecodedMember{std::move(name), {}, true});
  return true;
}

bool MemberCollector::Append(std::string_view bytes) {
  if (Stopped()) return false;
  const std::uint64_t room =
      limits_.max_total_bytes > total_bytes_ ? limits_.max_total_bytes - total_bytes_ : 0;
  // An exact fit is accepted: with room for 10 bytes, 10 go in whole, while 11 keep the first 10
  // and stop.
  if (bytes.size() > room) {
    Current().bytes.append(bytes.substr(0, static_cast<std::size_t>(room)));
    total_bytes_ += room;
    StopAtLimit();
    return false;
  }
  Current().bytes.append(bytes);
  total_bytes_ += bytes.size();
  return true;
}

void MemberCollector::MarkIncomplete() {
  if (HasMember()) Current().complete = false;
}

void MemberCollector::StopAtLimit() {
  result_.limit_reached = true;
  MarkIncomplete();
}

}  // namespace tarvenor::decoders
