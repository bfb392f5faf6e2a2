/*
 * Fingerprints a file at detection and later holds the file on disk against that record.
 * CheckDetection runs the cheap tests first: file status, then size and time, and only then the
 * contents.
 */
#include "history/detection_state.h"

#include "codec/digest.h"

namespace tarvenor {
namespace {

std::string DigestOf(platform::FileSystem& fs, const std::string& path, std::int64_t size) {
  // An empty result stands for "no digest", whether the file is too large or could not be read.
  if (size > kMaxDigestedDetectionSize) return {};
  std::string content;
  std::error_code error;
  if (!fs.ReadWholeFile(path, content, error)) return {};
  return Sha256Hex(content);
}

}  // namespace

HistoryDetection RecordDetection(platform::FileSystem& fs, const std::string& path,
                                 const std::string& name) {
  HistoryDetection detection;
  detection.path = path;
  detection.name = name;
  platform::FileStatus status;
  std::error_code error;
  if (!fs.StatFile(path, status, error) || !status.is_regular) return detection;
  detection.size = status.size;
  detection.modify_time_ns = status.modify_time_ns;
  detection.sha256 = DigestOf(fs, path, status.size);
  return detection;
}

DetectionState CheckDetection(platform::FileSystem& fs, const HistoryDetection& detection) {
  platform::FileStatus status;
  std::error_code error;
  if (!fs.StatFile(detection.path, status, error) || !status.is_regular) {
    return DetectionState::Missing;
  }
  // A record left at size -1 ends here as Changed, before its digest is looked at.
  if (detection.size < 0 || status.size != detection.size ||
      status.modify_time_ns != detection.modify_time_ns) {
    return DetectionState::Changed;
  }
  // A file that had a digest but can no longer be read yields an empty one, which differs, so it
  // counts as Changed.
  if (!detection.sha256.empty() && DigestOf(fs, detection.path, status.size) != detection.sha256) {
    return DetectionState::Changed;
  }
  return DetectionState::Unchanged;
}

}  // namespace tarvenor
