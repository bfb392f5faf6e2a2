#include "settings/exclusions.h"

namespace tarvenor {
namespace {

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string_view WithoutFinalSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// True when pattern segments [p, end) match a leading run of path segments from s on: the
// pattern matches that folder, so the path lies inside it (or is it). "**" takes any number
// of segments. Memoised: patterns with several "**" stay linear in the table's size.
bool MatchesLeading(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                    std::size_t p, std::size_t s, std::vector<signed char>& memo) {
  if (p == pattern.size()) return true;
  signed char& known = memo[p * (path.size() + 1) + s];
  if (known >= 0) return known == 1;
  bool matches;
  if (pattern[p] == "**") {
    matches = MatchesLeading(pattern, path, p + 1, s, memo) ||
              (s < path.size() && MatchesLeading(pattern, path, p, s + 1, memo));
  } else {
    matches = s < path.size() && NameMatches(pattern[p], path[s]) &&
              MatchesLeading(pattern, path, p + 1, s + 1, memo);
  }
  known = matches ? 1 : 0;
  return matches;
}

}  // namespace

ExclusionProblem CheckExclusion(std::string_view entry) {
  const std::string_view trimmed = WithoutFinalSlashes(entry);
  if (trimmed.empty()) return entry.empty() ? ExclusionProblem::Empty : ExclusionProblem::None;
  if (trimmed.find('/') == std::string_view::npos) return ExclusionProblem::None;
  if (trimmed.front() == '/' || trimmed.starts_with("**/")) return ExclusionProblem::None;
  return ExclusionProblem::RelativePath;
}

std::string NormaliseExclusion(std::string_view entry) {
  const std::string_view trimmed = WithoutFinalSlashes(entry);
  const bool from_root = !trimmed.empty() && trimmed.front() == '/';
  if (CheckExclusion(entry) != ExclusionProblem::None ||
      (!from_root && !trimmed.starts_with("**/"))) {
    return std::string(entry);  // a name entry, or one refused as it is
  }
  std::vector<std::string> kept;
  for (std::string& segment : Segments(trimmed)) {
    if (segment == ".") continue;
    if (segment == "..") {
      // Above the root is the root; above "**" (any number of folders) is "**" again.
      if (!kept.empty() && kept.back() != "**") kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  std::string normal;
  for (const std::string& segment : kept) {
    if (!normal.empty() || from_root) normal += '/';
    normal += segment;
  }
  if (normal.empty()) normal = from_root ? "/" : "**";
  if (trimmed.size() < entry.size() && normal.back() != '/') normal += '/';
  return normal;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  // Greedy with one back-track point: the last "*" seen takes one more character each time
  // the rest fails, which is enough for patterns of "*" and "?".
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

ExclusionList::ExclusionList(std::vector<std::string> entries) {
  entries_.reserve(entries.size());
  for (const std::string& entry : entries) entries_.push_back(NormaliseExclusion(entry));
  for (const std::string& entry : entries_) {
    const ExclusionProblem problem = CheckExclusion(entry);
    if (problem == ExclusionProblem::Empty || problem == ExclusionProblem::RelativePath) continue;
    const std::string_view trimmed = WithoutFinalSlashes(entry);
    Pattern pattern;
    // "/" alone (or "//"): the root, which holds everything.
    pattern.by_name = !trimmed.empty() && trimmed.find('/') == std::string_view::npos;
    pattern.segments =
        pattern.by_name ? std::vector<std::string>{std::string(trimmed)} : Segments(trimmed);
    patterns_.push_back(std::move(pattern));
  }
}

bool ExclusionList::Excludes(std::string_view path) const {
  if (patterns_.empty()) return false;
  const std::vector<std::string> segments = Segments(path);
  for (const Pattern& pattern : patterns_) {
    if (pattern.by_name) {
      for (const std::string& segment : segments)
        if (NameMatches(pattern.segments.front(), segment)) return true;
      continue;
    }
    std::vector<signed char> memo((pattern.segments.size() + 1) * (segments.size() + 1), -1);
    if (MatchesLeading(pattern.segments, segments, 0, 0, memo)) return true;
  }
  return false;
}

}  // namespace tarvenor
