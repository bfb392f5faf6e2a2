#pragma once
// What a container format's reader hands its members to. The walk behind it feeds each member
// once into the signature index, opens a member that is itself a container, and counts every
// member and decoded byte against the limits of the whole file; a reader only decodes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/containers/container_walk.h"

namespace tarvenor::containers {

class MemberSink {
 public:
  virtual ~MemberSink() = default;

  // Starts the member called name (its path inside this container). False once the walk must
  // end (the member limit, a stop, the time limit): the reader then returns at once.
  virtual bool Begin(std::string_view name) = 0;
  // Feeds the next decoded bytes of the started member. False once the walk must end (the size
  // limit, a failed examination, a stop): the reader then returns at once, without End.
  virtual bool Feed(const void* data, std::size_t length) = 0;
  // Ends the started member: takes its outcome and opens it when it is a container. False once
  // the walk must end (a match, a failure, a limit).
  virtual bool End() = 0;
  // Notes that the container is not looked into fully; the first reason is kept.
  virtual void Partial(PartialReason reason) = 0;
  // True once the walk must end (a stop, or the time limit, which it notes); for readers that
  // work a while between members.
  virtual bool Stopped() = 0;

  // Decoded bytes and members still allowed, for readers that take limits of their own.
  virtual std::uint64_t BytesLeft() const = 0;
  virtual std::uint64_t MembersLeft() const = 0;
  // Bytes that may still be held in memory: a reader that needs its whole container in memory
  // holds no more.
  virtual std::size_t HoldRoom() const = 0;
  // Notes bytes held (positive) or released (negative) by a reader, counted with the members
  // held to open nested containers.
  virtual void Hold(std::ptrdiff_t bytes) = 0;

  // Begin, Feed in blocks, End: one member given whole.
  bool Whole(std::string_view name, std::string_view bytes);
};

}  // namespace tarvenor::containers
