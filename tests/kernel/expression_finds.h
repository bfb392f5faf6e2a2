#pragma once
// Whether a Vectorscan expression (compiled with HS_FLAG_DOTALL, block mode) matches
// somewhere in data: the reference the body-signature tests compare against.

#include <gtest/gtest.h>
#include <hs/hs.h>

#include <string>

namespace tarvenor::testing {

inline bool ExpressionFinds(const std::string& expression, const std::string& data) {
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(expression.c_str(), HS_FLAG_DOTALL, HS_MODE_BLOCK, nullptr, &db, &error) !=
      HS_SUCCESS) {
    ADD_FAILURE() << expression << ": " << error->message;
    hs_free_compile_error(error);
    return false;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  bool found = false;
  hs_scan(
      db, data.data(), static_cast<unsigned>(data.size()), 0, scratch,
      [](unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
        *static_cast<bool*>(context) = true;
        return 1;
      },
      &found);
  hs_free_scratch(scratch);
  hs_free_database(db);
  return found;
}

}  // namespace tarvenor::testing
