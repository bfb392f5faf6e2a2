#include "kernel/containers/mspack_members.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvenor::containers {

namespace {

// The names libmspack is given: it passes them back to open() and never to the system.
constexpr const char* kInputName = "input";
constexpr const char* kOutputName = "output";

struct System;

struct Handle {
  System* system;
  bool output;
  std::int64_t position = 0;  // each input handle reads at its own position
};

// libmspack's view of the container and the sink; base comes first, so the pointer libmspack
// passes back converts to the whole.
struct System {
  mspack_system base;
  platform::ReadableFile* input;
  MemberSink* sink;
  std::size_t allocated = 0;
  std::int64_t written = 0;  // bytes of the member being extracted
  bool ended = false;        // the sink said the walk must end; libmspack is told the output failed
};

// Every allocation carries its owner and size, so that free() can count it.
struct alignas(16) AllocHeader {
  System* system;
  std::size_t size;
};

mspack_file* Open(mspack_system* self, const char* filename, int mode) {
  auto* system = reinterpret_cast<System*>(self);
  const bool output = std::strcmp(filename, kOutputName) == 0;
  if (!output && (std::strcmp(filename, kInputName) != 0 || mode != MSPACK_SYS_OPEN_READ)) {
    return nullptr;
  }
  if (output && mode != MSPACK_SYS_OPEN_WRITE) return nullptr;
  return reinterpret_cast<mspack_file*>(new Handle{system, output});
}

void Close(mspack_file* file) { delete reinterpret_cast<Handle*>(file); }

int Read(mspack_file* file, void* buffer, int bytes) {
  auto* handle = reinterpret_cast<Handle*>(file);
  System& system = *handle->system;
  if (handle->output || bytes < 0) return -1;
  // Decompression reads as it goes: the time limit and a stop are honoured here too, even
  // while libmspack decodes bytes it does not write (the files before a member in a folder).
  if (system.ended || system.sink->Stopped()) {
    system.ended = true;
    return -1;
  }
  if (!system.input->Seek(handle->position)) return -1;
  const std::int64_t got = system.input->Read(buffer, static_cast<std::size_t>(bytes));
  if (got < 0) return -1;
  handle->position += got;
  return static_cast<int>(got);
}

int Write(mspack_file* file, void* buffer, int bytes) {
  auto* handle = reinterpret_cast<Handle*>(file);
  System& system = *handle->system;
  if (!handle->output || bytes < 0 || system.ended) return -1;
  if (!system.sink->Feed(buffer, static_cast<std::size_t>(bytes))) {
    system.ended = true;
    return -1;
  }
  handle->position += bytes;
  system.written += bytes;
  return bytes;
}

int Seek(mspack_file* file, off_t offset, int mode) {
  auto* handle = reinterpret_cast<Handle*>(file);
  if (handle->output) return -1;
  std::int64_t target = offset;
  if (mode == MSPACK_SYS_SEEK_CUR) target += handle->position;
  if (mode == MSPACK_SYS_SEEK_END) target += handle->system->input->Size();
  if (target < 0 || target > handle->system->input->Size()) return -1;
  handle->position = target;
  return 0;
}

off_t Tell(mspack_file* file) { return reinterpret_cast<Handle*>(file)->position; }

void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system* self, size_t bytes) {
  auto* system = reinterpret_cast<System*>(self);
  if (bytes > kMspackAllocBytes - system->allocated) return nullptr;
  // Zeroed: libmspack 0.11 frees the name fields of a KWAJ header whose reading failed before
  // they were set, so they must start as null pointers.
  void* block = std::calloc(1, sizeof(AllocHeader) + bytes);
  if (block == nullptr) return nullptr;
  new (block) AllocHeader{system, bytes};
  system->allocated += bytes;
  return static_cast<char*>(block) + sizeof(AllocHeader);
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  auto* header = reinterpret_cast<AllocHeader*>(static_cast<char*>(pointer) - sizeof(AllocHeader));
  header->system->allocated -= header->size;
  std::free(header);
}

void Copy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

// Extracts one member through extract (which writes to kOutputName); false once the walk
// must end. A member that gives fewer or more bytes than its header declares (declared, when
// known, else -1) is damaged: a stored or SZDD stream that ends early is not an error to
// libmspack.
template <typename ExtractFn>
bool Extract(System& system, const char* name, std::int64_t declared, ExtractFn extract) {
  if (!system.sink->Begin(name != nullptr && *name != '\0' ? name : "data")) return false;
  system.written = 0;
  const int error = extract();
  if (system.ended) return false;
  if (error != MSPACK_ERR_OK || (declared >= 0 && system.written != declared)) {
    system.sink->Partial(PartialReason::Damaged);
  }
  return system.sink->End();
}

// A container libmspack could not open is damaged, unless the walk itself ended the reading.
void NoteOpenFailure(System& system) {
  if (!system.ended) system.sink->Partial(PartialReason::Damaged);
}

bool WalkCab(System& system) {
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&system.base);
  if (cabd == nullptr) return true;
  bool go_on = true;
  mscabd_cabinet* cab = cabd->open(cabd, kInputName);
  if (cab == nullptr) {
    NoteOpenFailure(system);
  } else {
    // A cabinet of a set: its files that continue into another cabinet cannot be extracted
    // (extract fails on them, which marks the container damaged).
    for (mscabd_file* file = cab->files; file != nullptr && go_on; file = file->next) {
      go_on = Extract(system, file->filename, file->length,
                      [&] { return cabd->extract(cabd, file, kOutputName); });
    }
    cabd->close(cabd, cab);
  }
  mspack_destroy_cab_decompressor(cabd);
  return go_on && !system.ended;
}

bool WalkChm(System& system) {
  mschm_decompressor* chmd = mspack_create_chm_decompressor(&system.base);
  if (chmd == nullptr) return true;
  bool go_on = true;
  mschmd_header* chm = chmd->open(chmd, kInputName);
  if (chm == nullptr) {
    NoteOpenFailure(system);
  } else {
    for (mschmd_file* file = chm->files; file != nullptr && go_on; file = file->next) {
      // Folders are listed as empty entries whose names end in "/".
      const std::size_t length = file->filename != nullptr ? std::strlen(file->filename) : 0;
      if (file->length == 0 && length > 0 && file->filename[length - 1] == '/') continue;
      go_on = Extract(system, file->filename, file->length,
                      [&] { return chmd->extract(chmd, file, kOutputName); });
    }
    chmd->close(chmd, chm);
  }
  mspack_destroy_chm_decompressor(chmd);
  return go_on && !system.ended;
}

bool WalkSzdd(System& system) {
  msszdd_decompressor* szddd = mspack_create_szdd_decompressor(&system.base);
  if (szddd == nullptr) return true;
  bool go_on = true;
  msszddd_header* header = szddd->open(szddd, kInputName);
  if (header == nullptr) {
    NoteOpenFailure(system);
  } else {
    go_on = Extract(system, "data", header->length,
                    [&] { return szddd->extract(szddd, header, kOutputName); });
    szddd->close(szddd, header);
  }
  mspack_destroy_szdd_decompressor(szddd);
  return go_on && !system.ended;
}

bool WalkKwaj(System& system) {
  mskwaj_decompressor* kwajd = mspack_create_kwaj_decompressor(&system.base);
  if (kwajd == nullptr) return true;
  bool go_on = true;
  mskwajd_header* header = kwajd->open(kwajd, kInputName);
  if (header == nullptr) {
    NoteOpenFailure(system);
  } else {
    const std::int64_t declared = (header->headers & MSKWAJ_HDR_HASLENGTH) ? header->length : -1;
    go_on = Extract(system, header->filename, declared,
                    [&] { return kwajd->extract(kwajd, header, kOutputName); });
    kwajd->close(kwajd, header);
  }
  mspack_destroy_kwaj_decompressor(kwajd);
  return go_on && !system.ended;
}

}  // namespace

bool WalkMspack(Format format, platform::ReadableFile& file, MemberSink& sink) {
  System system{
      {Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr}, &file, &sink};
  switch (format) {
    case Format::Cab:
      return WalkCab(system);
    case Format::Chm:
      return WalkChm(system);
    case Format::Szdd:
      return WalkSzdd(system);
    case Format::Kwaj:
      return WalkKwaj(system);
    default:
      return true;
  }
}

}  // namespace tarvenor::containers
