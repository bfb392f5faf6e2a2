#pragma once
// The look inside containers: archives and compressed files, recognised by their content and
// opened with libarchive. Each member is fed once into the signature index, as a file's bytes
// are, and a member that is itself a container is opened in turn. Limits counted over the
// whole file on disk (all nesting levels together) bound the work; a file that could not be
// looked into fully says why, so it is never taken for clean.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarvenor {

class SignatureIndex;

// Bytes of members held in memory at once so that a nested container can be opened; beyond
// them a member is held in a nameless temporary file.
inline constexpr std::size_t kMemberHoldBytes = std::size_t{64} << 20;

// Memory the decoders of compressed streams whose header sets their dictionary or window (xz,
// lzma, zstd) may hold, all nesting levels together. With the members held, it keeps one
// examination of any file within a few hundred MiB.
inline constexpr std::uint64_t kDecoderMemoryBytes = std::uint64_t{128} << 20;

struct ContainerLimits {
  bool enabled = true;                               // false: containers are not opened at all
  int max_depth = 8;                                 // nesting levels, the file's own members are 1
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // decoded bytes, all members together
  std::uint64_t max_members = 100000;                // members, all levels together
  std::chrono::milliseconds max_time{60000};         // per file on disk
  std::size_t memory_hold_bytes = kMemberHoldBytes;  // members in memory, all levels together
  std::uint64_t decoder_memory_bytes = kDecoderMemoryBytes;  // decoders, all levels together
};

// Why a container was not looked into fully; the first reason met is kept.
enum class PartialReason : std::uint8_t {
  None,
  DepthLimit,
  SizeLimit,
  MemberLimit,
  TimeLimit,
  Encrypted,
  Damaged,         // a damaged, truncated or unsupported entry
  MemberTooLarge,  // a nested container that could be held neither in memory nor on disk
  MemoryLimit,     // a decoder would need more memory than it may take
};

// The short English text of a reason ("size limit", "encrypted member", ...); "" for None.
const char* PartialReasonText(PartialReason reason);

struct ContainerVerdict {
  std::int32_t record = -1;  // the first matching record in member order, or -1
  // The matching member's path inside the container, nesting levels joined by "//".
  std::string member;
  PartialReason partial = PartialReason::None;
  bool failed = false;  // the index could not examine a member (kExaminationFailed)
};

// Looks into file (read from its start) when its content is a container; a file that is not
// one gives an empty verdict. stopped is asked between blocks: once it answers true the walk
// ends early (the caller drops the outcome).
ContainerVerdict ExamineContainer(const SignatureIndex& index, platform::ReadableFile& file,
                                  const ContainerLimits& limits,
                                  const std::function<bool()>& stopped);

// True when head, the first bytes of a file, starts a container the examination looks into: a
// format recognised by its content, or an archive or compressed stream libarchive's reader
// takes from those bytes alone. Decodes nothing beyond what recognition needs.
bool LooksLikeContainerHead(std::string_view head);

// The same over a container held in memory (a member, a fuzz input).
ContainerVerdict ExamineContainerBytes(const SignatureIndex& index, const void* data,
                                       std::size_t length, const ContainerLimits& limits,
                                       const std::function<bool()>& stopped);

}  // namespace tarvenor
