/*
 * Builds the database on disk, loads it into the kernel and turns each callback into a line of
 * text. Events pile up in the recorder across examinations, so tests that examine more than once
 * look at the last one.
 */
#include "tests/kernel/container_fixture.h"

namespace tarvenor::testing {

std::string Filler(std::size_t size) {
  std::string data;
  // 7 and 26 share no factor, so all 26 letters appear before the run repeats: a, h, o, v, then 28
  // % 26 = 2 gives c.
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>('a' + (i * 7) % 26));
  return data;
}

void ContainerFixture::LoadRecords(std::initializer_list<TSignatureRecord> records) {
  dir_.Write("db/main.av", AvFile(records));
  kernel_.LoadDataBase(dir_ / "db/");
  KernelCallbacks callbacks = recorder_.Callbacks();
  // Replaces the recorder's own handler to add the member; a match in the file's own bytes gives
  // "in[]".
  callbacks.OnVirFound = [this](const std::string& path, const std::string& name) {
    recorder_.Add("found " + path + " " + name + " in[" + Kernel::ReportedMember() + "]");
  };
  callbacks.OnPartlyScanned = [this](const std::string& path, const std::string& reason) {
    recorder_.Add("partly " + path + " (" + reason + ")");
  };
  kernel_.SetKernelCallbacks(callbacks);
}

void ContainerFixture::SetLimits(const LimitCase& row) {
  ContainerLimits limits;
  limits.max_bytes = row.max_bytes;
  limits.max_members = row.max_members;
  limits.max_depth = row.max_depth;
  kernel_.SetContainerLimits(limits);
}

std::vector<std::string> ContainerFixture::Examine(const std::string& name,
                                                   const std::string& bytes) {
  const std::string path = dir_.Write(name, bytes);
  kernel_.ExamineFile(path);
  std::vector<std::string> events = recorder_.Events();
  for (std::string& event : events) {
    const std::size_t at = event.find(dir_.path());
    // Edits the copy, and only the first occurrence.
    if (at != std::string::npos) event.erase(at, dir_.path().size());
  }
  return events;
}

}  // namespace tarvenor::testing
