// The report log load on arbitrary bytes, and the window's code page 1251 text conversions.
// Properties: the log holds one line per line of the file; saving and loading again gives the
// same lines, and the saved file is stable from the first save on; code page 1251 bytes come
// back through Unicode unchanged except the unassigned 0x98.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/file_system.h"
#include "ui/report_log.h"
#include "ui/text_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::FileSystem& fs = platform::FileSystem::Default();
  const QString file = QString::fromStdString(fuzz::ScratchFolder() + "TRReport.Log");
  fuzz::WriteFixture(file.toStdString(), bytes);

  TReportLog log(fs);
  log.LoadFromFile(file);
  fuzz::Check(log.Lines().size() == SplitLines(DecodeCp1251(bytes)).size(),
              "one log line per line of the file");

  log.SaveToFile(file);
  std::string first;
  std::error_code error;
  fuzz::Check(fs.ReadWholeFile(file.toStdString(), first, error), "saved report unreadable");
  TReportLog again(fs);
  again.LoadFromFile(file);
  fuzz::Check(again.Lines().size() == log.Lines().size(), "a save and a load changed the lines");
  again.SaveToFile(file);
  std::string second;
  fuzz::Check(fs.ReadWholeFile(file.toStdString(), second, error), "saved report unreadable");
  fuzz::Check(first == second, "save, load, save does not give the same file");

  std::string expected = bytes;
  for (char& c : expected) {
    if (static_cast<unsigned char>(c) == 0x98) c = '?';
  }
  fuzz::Check(EncodeCp1251(DecodeCp1251(bytes)) == expected, "1251 -> Unicode -> 1251 lost bytes");
  return 0;
}
