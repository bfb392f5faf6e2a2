/*
 * Keeps a tree of named keys, each with an optional default value, in memory and mirrors it to a
 * registry-style text file. The constructor loads the file once; after that, lookups use the tree
 * alone, and a change that alters it rewrites the whole file through Persist. Children are indexed
 * by case-folded name while the node keeps the spelling it was created with. A handle stands for a
 * folded path, not a node, so it is looked up again at each use and a deleted key is noticed
 * instead of leaving a dangling pointer.
 */
#include "shell/key_store.h"

#include <locale.h>
#include <wctype.h>

#include <stdexcept>
#include <system_error>

#include "platform/user_dirs.h"

namespace tarvenor {
namespace {

// Written by Serialize but not required by Load, which passes over any line that is neither a key
// header nor a value under one.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRootName = "HKEY_CLASSES_ROOT";

// The locale whose case tables fold key names; the C.UTF-8 tables cover all of Unicode's
// simple case mappings whatever locale the process itself runs in.
locale_t FoldLocale() {
  // Made once, on first use, and kept for the life of the process. A null result is kept too and
  // sends UpperCase to its built-in ranges.
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return made;
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}

char32_t UpperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (locale_t locale = FoldLocale()) {
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
  }
  // Without a UTF-8 locale, fold the letters the program's own texts use: Latin-1 and
  // Cyrillic.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x430 && c <= 0x44F)) return c - 0x20;
  // These small letters lie 0x50 above their capitals, not 0x20: U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Expects a code point up to 0x10FFFF. U+0416 takes the two-byte branch and gives D0 96.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& c) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // min refuses overlong forms: C0 AF would decode to 0x2F, below the 0x80 that a two-byte
  // sequence must reach. Surrogates and values beyond Unicode are refused as well.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The inverse of ParseValueLine's unescaping: a"b is stored as a\"b. Line breaks have no escape,
// which is why SetDefaultValue refuses them.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Reads the quoted text of a default-value line (`@="..."`); false when the line is not one.
bool ParseValueLine(std::string_view line, std::string& value) {
  if (line.substr(0, 3) != "@=\"") return false;
  value.clear();
  for (std::size_t i = 3; i < line.size(); ++i) {
    if (line[i] == '"') return true;
    // A backslash is dropped and the character after it is taken literally, so an escaped quote
    // does not end the value. Text after the closing quote is ignored.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return false;  // no closing quote
}

}  // namespace

std::string KeyStore::DefaultFile() { return platform::ConfigHome() + "/tarvenor/classes-root.reg"; }

std::string KeyStore::FoldName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t c;
    if (const std::size_t length = DecodeUtf8(name, i, c); length != 0) {
      AppendUtf8(folded, UpperCase(c));
      i += length;
    } else {
      // 0xFF never occurs in UTF-8, so a stray byte cannot collide with a decoded letter.
      folded += '\xFF';
      folded += name[i++];
    }
  }
  return folded;
}

// A file that does not exist yet gives an empty store. Other read errors throw, because continuing
// with an empty tree would let the next change overwrite a file whose content was never seen.
KeyStore::KeyStore(std::string file, platform::FileSystem& file_system)
    : file_(std::move(file)), file_system_(file_system) {
  std::string text;
  std::error_code error;
  if (file_system_.ReadWholeFile(file_, text, error)) {
    Load(text);
  } else if (error != std::errc::no_such_file_or_directory) {
    throw std::system_error(error, "cannot read the key store " + file_);
  }
}

KeyStore::~KeyStore() = default;

KeyStore::Path KeyStore::ParsePath(std::string_view path) {
  Path parsed;
  if (!path.empty() && path.front() == '\\') {
    parsed.from_root = true;
    path.remove_prefix(1);
  }
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return parsed;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || HasLineBreakOrNul(name)) {
      throw std::invalid_argument("invalid key path: " + std::string(path));
    }
    parsed.names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parsed;
}

// Since the check is by path, a handle to a deleted key works again once a key of the same path is
// created.
const std::vector<std::string>& KeyStore::HandlePath(Key key) const {
  static const std::vector<std::string> kRootPath;
  if (key == kRoot) return kRootPath;
  const auto it = open_.find(key);
  if (it == open_.end()) throw std::invalid_argument("unknown key handle");
  if (Find(it->second) == nullptr) throw std::invalid_argument("the key has been deleted");
  return it->second;
}

const KeyStore::Node* KeyStore::Find(const std::vector<std::string>& folded) const {
  const Node* node = &root_;
  for (const std::string& name : folded) {
    const auto it = node->children.find(name);
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// The handle's path is already folded and must not be folded again: a stray byte would gain
// another 0xFF prefix and no longer match.
std::vector<std::string> KeyStore::Resolve(Key key, const Path& path) const {
  std::vector<std::string> folded;
  if (!path.from_root) folded = HandlePath(key);
  for (const std::string& name : path.names) folded.push_back(FoldName(name));
  return folded;
}

KeyStore::Key KeyStore::CreateKey(Key key, std::string_view path) {
  const Path parsed = ParsePath(path);
  std::vector<std::string> folded;
  if (!parsed.from_root) folded = HandlePath(key);  // refuses a deleted or unknown base key
  // Not null: HandlePath has just found this path, or it is empty and means the root. The cast
  // only undoes the const of Find, which the read-only methods share.
  Node* node = const_cast<Node*>(Find(folded));
  bool created = false;
  for (const std::string& name : parsed.names) {
    folded.push_back(FoldName(name));
    // Missing keys along the way are created too. An existing one is reused and keeps its first
    // spelling.
    auto& child = node->children[folded.back()];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = name;
      created = true;
    }
    node = child.get();
  }
  // Each call hands out a new handle, even for a key that is already open; CloseKey forgets it
  // without touching the key.
  const Key handle = next_key_++;
  open_.emplace(handle, std::move(folded));
  if (created) Persist();
  return handle;
}

void KeyStore::SetDefaultValue(Key key, std::string_view value) {
  if (HasLineBreakOrNul(value)) throw std::invalid_argument("a value cannot hold a line break");
  Node* node = const_cast<Node*>(Find(HandlePath(key)));
  // A key without a value differs from one holding an empty text, so setting "" for the first time
  // is still written.
  if (node->value == value) return;  // already so: a start that re-registers writes nothing
  node->value = std::string(value);
  Persist();
}

bool KeyStore::SubkeyExists(Key key, std::string_view path) const {
  const Path parsed = ParsePath(path);
  if (parsed.names.empty()) return false;
  return Find(Resolve(key, parsed)) != nullptr;
}

void KeyStore::DeleteKey(Key key, std::string_view path) {
  const Path parsed = ParsePath(path);
  if (parsed.names.empty()) throw std::invalid_argument("a key cannot delete itself");
  std::vector<std::string> folded = Resolve(key, parsed);
  const std::string last = folded.back();
  folded.pop_back();
  Node* parent = const_cast<Node*>(Find(folded));
  // Erasing the child frees its whole subtree. A key that is not there is no error and causes no
  // write.
  if (parent != nullptr && parent->children.erase(last) != 0) Persist();
}

void KeyStore::CloseKey(Key key) { open_.erase(key); }

bool KeyStore::KeyExists(std::string_view path) const {
  return Find(Resolve(kRoot, ParsePath(path))) != nullptr;
}

// nullopt covers both a missing key and a key without a value; KeyExists tells them apart.
std::optional<std::string> KeyStore::DefaultValue(std::string_view path) const {
  const Node* node = Find(Resolve(kRoot, ParsePath(path)));
  if (node == nullptr) return std::nullopt;
  return node->value;
}

std::vector<std::string> KeyStore::SubkeyNames(std::string_view path) const {
  std::vector<std::string> names;
  if (const Node* node = Find(Resolve(kRoot, ParsePath(path)))) {
    for (const auto& [folded, child] : node->children) names.push_back(child->name);
  }
  return names;
}

void KeyStore::Load(const std::string& text) {
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  Node* current = nullptr;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() == '[') {
      // Cleared before the header is judged, so that values below an unusable header do not land
      // in the previous key.
      current = nullptr;
      if (line.back() != ']') continue;
      std::string_view inner = line.substr(1, line.size() - 2);
      // Folding makes the root name match in any case. A deletion header such as
      // [-HKEY_CLASSES_ROOT\x] fails here because of its minus sign.
      if (FoldName(inner.substr(0, kRootName.size())) != kRootName) continue;
      inner.remove_prefix(kRootName.size());
      if (!inner.empty() && inner.front() != '\\') continue;  // another root or a deletion
      try {
        const Path parsed = ParsePath(inner);
        Node* node = &root_;
        for (const std::string& name : parsed.names) {
          // A key named by several headers is merged into one node, and a later value replaces an
          // earlier one.
          auto& child = node->children[FoldName(name)];
          if (!child) {
            child = std::make_unique<Node>();
            child->name = name;
          }
          node = child.get();
        }
        current = node;
      } catch (const std::invalid_argument&) {
        // A header that names no valid key: its values are passed over too.
      }
      continue;
    }
    std::string value;
    if (current != nullptr && ParseValueLine(line, value) && !HasLineBreakOrNul(value)) {
      current->value = std::move(value);
    }
  }
}

std::string KeyStore::Serialize() const {
  std::string out(kHeader);
  out += "\r\n\r\n";
  struct Writer {
    std::string& out;
    void Write(const Node& node, const std::string& path) {
      // A key without a value still gets its header, or it would vanish on the next load. The root
      // is written only when it has a value.
      if (!path.empty() || node.value) {
        out += '[';
        out += kRootName;
        out += path;
        out += "]\r\n";
        if (node.value) out += "@=\"" + EscapeValue(*node.value) + "\"\r\n";
        out += "\r\n";
      }
      for (const auto& [folded, child] : node.children) Write(*child, path + '\\' + child->name);
    }
  };
  Writer{out}.Write(root_, "");
  return out;
}

// Callers change the tree first, so when this throws, memory already holds the change. Lines that
// Load passed over are not in the tree and are gone from the file after a write.
void KeyStore::Persist() {
  std::error_code error;
  const std::size_t slash = file_.rfind('/');
  // A bare file name or a file directly under "/" has no folder to create.
  if (slash != std::string::npos && slash != 0 &&
      !file_system_.CreateFolders(file_.substr(0, slash), error)) {
    throw std::system_error(error, "cannot create the folder of " + file_);
  }
  if (!file_system_.WriteFileAtomically(file_, Serialize(), error)) {
    throw std::system_error(error, "cannot write the key store " + file_);
  }
}

}  // namespace tarvenor
