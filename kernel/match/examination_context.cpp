/*
 * Supplies the working sets for examinations: one from the index's pool when available, otherwise
 * a new one with a scratch, a stream per Vectorscan database and the searches that go with them.
 * Building gives up with nullptr at the first failure, and Context's destructor closes whatever
 * was already opened. Nothing is reset on release or reuse, so clearing old state is up to the
 * code that uses the context.
 */
#include "kernel/match/examination_context.h"

#include <new>

#include "kernel/match/compiled_db.h"
#include "kernel/match/vectorscan_steps.h"

namespace tarvenor {

std::unique_ptr<SignatureIndex::Context> SignatureIndex::AcquireContext() const {
  {
    // Held only for the pop, so building a new context does not block other threads.
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!pool_.empty()) {
      std::unique_ptr<Context> context = std::move(pool_.back());
      pool_.pop_back();
      return context;
    }
  }
  try {
    auto context = std::make_unique<Context>();
    context->buffer.reset(new std::uint8_t[kExamineBlock]);
    // One bit per pattern, rounded up to whole words: 65 patterns take (65 + 63) / 64 = 2.
    context->seen.assign((patterns_.size() + 63) / 64, 0);
    for (const Digester& digest : context->digests) {
      if (!digest.Valid()) return nullptr;
    }
    if (database_ != nullptr &&
        (Steps().alloc_scratch(database_, &context->scratch) != HS_SUCCESS ||
         Steps().open_stream(database_, 0, &context->stream) != HS_SUCCESS)) {
      return nullptr;
    }
    // One scratch serves every database: it is grown to fit each, and used by one scan at a
    // time.
    context->compiled_streams.assign(compiled_.size(), nullptr);
    context->fragment_streams.assign(compiled_.size(), {});
    context->fragment_searches.resize(compiled_.size());
    context->anchored_streams.assign(compiled_.size(), nullptr);
    context->anchored_searches.resize(compiled_.size());
    context->compiled_best.assign(compiled_.size(), UINT_MAX);
    for (std::size_t i = 0; i < compiled_.size(); ++i) {
      const CompiledDatabase& database = *compiled_[i].database;
      const hs_database* patterns = database.Patterns();
      if (patterns != nullptr &&
          (Steps().alloc_scratch(patterns, &context->scratch) != HS_SUCCESS ||
           Steps().open_stream(patterns, 0, &context->compiled_streams[i]) != HS_SUCCESS)) {
        return nullptr;
      }
      for (const hs_database* part : database.FragmentParts()) {
        // The slot is null before anything can fail, so the destructor can tell an unopened stream
        // from an open one.
        hs_stream_t*& stream = context->fragment_streams[i].emplace_back(nullptr);
        if (Steps().alloc_scratch(part, &context->scratch) != HS_SUCCESS ||
            Steps().open_stream(part, 0, &stream) != HS_SUCCESS) {
          return nullptr;
        }
      }
      if (!database.FragmentParts().empty()) {
        context->fragment_searches[i] = std::make_unique<FragmentSearch>(database);
      }
      if (const hs_database* anchored = database.AnchoredPatterns()) {
        if (Steps().alloc_scratch(anchored, &context->scratch) != HS_SUCCESS ||
            Steps().open_stream(anchored, 0, &context->anchored_streams[i]) != HS_SUCCESS) {
          return nullptr;
        }
        context->anchored_searches[i] = std::make_unique<AnchoredSearch>(database);
      }
    }
    return context;
  } catch (const std::bad_alloc&) {
    // Unwinding has already destroyed the partly built context.
    return nullptr;
  }
}

void SignatureIndex::ReleaseContext(std::unique_ptr<Context> context) const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  // If the pool cannot grow, the parameter still owns the context and frees it; ContextLease
  // swallows the exception.
  pool_.push_back(std::move(context));
}

}  // namespace tarvenor
