/*
 * Opens an OLE2 document held in memory with libgsf and hands its streams to the sink one at a
 * time. Storages are walked recursively, each adding its name and "/" to the path of what it
 * holds. Damage and too deep nesting are noted on the sink and the walk goes on; a false from the
 * sink unwinds through every level, releasing each libgsf object on the way.
 */
#include "kernel/containers/ole2_members.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace tarvenor::containers {

namespace {

constexpr gsf_off_t kReadBlock = 64 * 1024;
// Storages nested deeper than this are not followed (a real document nests a few levels).
constexpr int kMaxStorageNesting = 64;

void InitGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // libgsf reports damaged documents as failed assertions on stderr; the walk reports
    // them itself, as partly scanned.
    g_log_set_handler(
        "libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

class Ole2Walk {
 public:
  explicit Ole2Walk(MemberSink& sink) : sink_(sink) {}

  bool Storage(GsfInfile* storage, const std::string& prefix, int nesting) {
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
      const char* name = gsf_infile_name_by_index(storage, i);
      // A child without a name takes its position counted from 1, so index 0 under "A/" becomes
      // "A/1".
      const std::string path = prefix + (name != nullptr ? name : std::to_string(i + 1));
      GsfInput* child = gsf_infile_child_by_index(storage, i);
      if (child == nullptr) {
        sink_.Partial(PartialReason::Damaged);
        continue;
      }
      bool go_on = true;
      // The type alone does not tell a storage from a stream: libgsf's OLE2 children are all
      // infiles, and a stream reports -1 children. An empty storage reports 0 and adds no member.
      if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
        if (nesting >= kMaxStorageNesting) {
          sink_.Partial(PartialReason::DepthLimit);
        } else {
          go_on = Storage(GSF_INFILE(child), path + "/", nesting + 1);
        }
      } else {
        go_on = Stream(child, path);
      }
      g_object_unref(child);
      if (!go_on) return false;
    }
    return true;
  }

 private:
  bool Stream(GsfInput* stream, const std::string& path) {
    if (!sink_.Begin(path)) return false;
    gsf_off_t left = gsf_input_size(stream);
    while (left > 0) {
      // A stream of 150000 bytes is fed as 65536, 65536 and 18928; an empty one gets Begin and End
      // with no Feed.
      const gsf_off_t block = std::min(left, kReadBlock);
      const guint8* data = gsf_input_read(stream, static_cast<size_t>(block), nullptr);
      if (data == nullptr) {
        sink_.Partial(PartialReason::Damaged);
        // Leaves only the loop, so End still runs on the bytes already fed.
        break;
      }
      if (!sink_.Feed(data, static_cast<std::size_t>(block))) return false;
      left -= block;
    }
    return sink_.End();
  }

  MemberSink& sink_;
};

}  // namespace

bool WalkOle2(std::string_view bytes, MemberSink& sink) {
  InitGsf();
  // FALSE leaves ownership of the bytes with the caller, so they must outlive input.
  GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                         static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (input == nullptr) return true;
  GError* error = nullptr;
  GsfInfile* document = gsf_infile_msole_new(input, &error);
  if (error != nullptr) g_error_free(error);
  bool go_on = true;
  if (document == nullptr) {
    sink.Partial(PartialReason::Damaged);
  } else {
    go_on = Ole2Walk(sink).Storage(document, "", 0);
    g_object_unref(document);
  }
  g_object_unref(input);
  return go_on;
}

}  // namespace tarvenor::containers
