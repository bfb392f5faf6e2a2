/*
 * Tells a file's kind from its first bytes alone. TellFileContentKind opens the file, gathers up
 * to kContentHeadBytes and hands them to TellContentKind. That tests for an executable, then a
 * script, then a container, and the first match decides.
 */
#include "kernel/content_types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "kernel/containers/container_walk.h"
#include "kernel/executables/executable_kind.h"

namespace tarvenor {

ContentKind TellContentKind(std::string_view head, bool containers) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            head.size());
  if (executables::TellExecutableKind(bytes) != executables::ExecutableKind::kNone) {
    return ContentKind::kExecutable;
  }
  if (head.starts_with("#!/")) return ContentKind::kScript;
  // The flag comes first, so container recognition does not run for a caller that did not ask for
  // it.
  if (containers && LooksLikeContainerHead(head)) return ContentKind::kContainer;
  return ContentKind::kNone;
}

ContentKind TellFileContentKind(platform::FileSystem& fs, const std::string& path,
                                bool listed_regular, bool containers) {
  std::error_code error;
  std::unique_ptr<platform::ReadableFile> file = listed_regular
                                                     ? fs.OpenListedForExamination(path, error)
                                                     : fs.OpenForExamination(path, error);
  if (!file) return ContentKind::kNone;
  std::string head(kContentHeadBytes, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for before the end.
  while (filled < head.size()) {
    const std::int64_t got = file->Read(head.data() + filled, head.size() - filled);
    // A failed read discards what was gathered, while the end of the file keeps it, so a short
    // file is still judged by the bytes it has.
    if (got < 0) return ContentKind::kNone;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Drops the unfilled zero bytes, which would otherwise be judged as file content.
  head.resize(filled);
  return TellContentKind(head, containers);
}

}  // namespace tarvenor
