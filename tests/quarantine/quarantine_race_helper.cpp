// A process that uses a quarantine store while others use it too, for the tests of several
// processes at once:
//   quarantine_race_helper move STORE FILE...    opens the store once and moves each file, one
//                                                line each: "quarantined as N" or "failed: WHY"
//   quarantine_race_helper open STORE STOPFILE   opens the store (its recovery runs) and lists
//                                                it, again and again until STOPFILE exists;
//                                                prints how many times it opened it

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "quarantine/quarantine_store.h"

namespace {

int Move(const std::string& folder, int count, char** files) {
  tarvenor::QuarantineStore store(tarvenor::platform::FileSystem::Default(), folder);
  for (int i = 0; i < count; ++i) {
    try {
      std::printf("quarantined as %lld\n",
                  static_cast<long long>(store.Quarantine(files[i], "Race-Test")));
    } catch (const tarvenor::QuarantineError& error) {
      std::printf("failed: %s\n", error.what());
    }
    std::fflush(stdout);
  }
  return 0;
}

int Open(const std::string& folder, const std::string& stop_file) {
  long openings = 0;
  struct stat info {};
  // At least once, however soon the stop file appears.
  do {
    tarvenor::QuarantineStore store(tarvenor::platform::FileSystem::Default(), folder);
    store.List();
    ++openings;
  } while (stat(stop_file.c_str(), &info) != 0);
  std::printf("%ld\n", openings);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  try {
    if (command == "move") return Move(argv[2], argc - 3, argv + 3);
    if (command == "open" && argc == 4) return Open(argv[2], argv[3]);
  } catch (const tarvenor::QuarantineError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  std::fprintf(stderr, "usage: quarantine_race_helper move STORE FILE... | open STORE STOPFILE\n");
  return 2;
}
