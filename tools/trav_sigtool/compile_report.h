#pragma once
// The lines `trav-sigtool compile` prints for each source: what it brought in and what it left
// out, and why.

#include <string>
#include <vector>

#include "sigsource/source_paths.h"

namespace tarvenor::tools {

// "SOURCE: N record(s)[, N allow-list hash(es)][, N ignored name(s)], N skipped", then one
// "  skipped N: REASON" line per reason.
std::vector<std::string> DescribeReport(const sigsource::SourceReport& report);

// The lines of one source given to compile: a text source's report; for a packed set a line of
// its header, checks and members, then each imported member's report indented; for a folder a
// line of what it held, then each of its sources' lines indented.
std::vector<std::string> DescribeOutcome(const sigsource::SourceOutcome& outcome);

}  // namespace tarvenor::tools
