#pragma once
// The key store that stands in for the registry under HKEY_CLASSES_ROOT: a tree of named keys,
// each with an optional default string value. Key names compare without regard to case (the
// first spelling used is kept) and a key path separates names with "\", as registry paths do.
//
// The store lives in one UTF-8 text file in the layout of a .reg export:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CLASSES_ROOT\*\Shell\TRAV.Scan]
//   @="caption"
//
// Opening a KeyStore reads the file; every change is written back at once, atomically, so the
// file always holds the whole store and another process reading it never sees half of it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarvenor {

class KeyStore {
 public:
  // Handle of an open key. kRoot is HKEY_CLASSES_ROOT itself and is always open.
  using Key = std::size_t;
  static constexpr Key kRoot = 0;

  // $XDG_CONFIG_HOME/tarvenor/classes-root.reg (see ConfigHome), read from the environment
  // at each call.
  static std::string DefaultFile();

  // Opens the store kept in file: loads it when it exists, starts empty when it does not.
  // Throws std::system_error when the file exists but cannot be read. Lines of the file that
  // are not key headers or default values are passed over (and dropped at the next write).
  explicit KeyStore(std::string file, platform::FileSystem& file_system = platform::FileSystem::Default());
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Key paths: names separated by "\"; one trailing "\" is ignored; a leading "\" counts
  // from the root instead of from the given key; an empty path is the given key itself. An
  // empty name inside the path ("a\\b"), or a name or value holding a line break or NUL, is
  // refused with std::invalid_argument. A handle whose key has been deleted is refused with
  // std::invalid_argument, as is an unknown handle. A failed write of the file throws
  // std::system_error; the object's content is then ahead of the file and should be dropped.

  // Opens the key at path below key, creating it and any missing key above it. Writes the
  // file when something was created.
  Key CreateKey(Key key, std::string_view path);

  // Sets the default (unnamed) string value of key and writes the file (unless the key
  // already holds exactly that value).
  void SetDefaultValue(Key key, std::string_view value);

  // True iff a key exists at path below key. The empty path names no subkey: false.
  bool SubkeyExists(Key key, std::string_view path) const;

  // Deletes the key at path below key with everything under it and writes the file; does
  // nothing when it does not exist. The empty path is refused (a key never deletes itself).
  void DeleteKey(Key key, std::string_view path);

  // Releases a handle; closing kRoot or an unknown handle does nothing.
  void CloseKey(Key key);

  // Reading, with paths from the root.
  bool KeyExists(std::string_view path) const;
  // The default value of the key at path; nullopt when the key or its value is absent.
  std::optional<std::string> DefaultValue(std::string_view path) const;
  // The names of the key's direct subkeys as first spelled, in case-insensitive order.
  std::vector<std::string> SubkeyNames(std::string_view path) const;

  // Case-insensitive form of a key name (Unicode simple upper case; bytes that are not
  // UTF-8 stay as they are). Two names are the same key iff their folded forms are equal.
  static std::string FoldName(std::string_view name);

 private:
  struct Node {
    std::string name;
    std::optional<std::string> value;
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
  };
  struct Path {
    bool from_root = false;
    std::vector<std::string> names;
  };

  static Path ParsePath(std::string_view path);
  const std::vector<std::string>& HandlePath(Key key) const;  // folded names from the root
  const Node* Find(const std::vector<std::string>& folded) const;
  std::vector<std::string> Resolve(Key key, const Path& path) const;
  void Load(const std::string& text);
  std::string Serialize() const;
  void Persist();

  std::string file_;
  platform::FileSystem& file_system_;
  Node root_;
  std::map<Key, std::vector<std::string>> open_;
  Key next_key_ = 1;
};

}  // namespace tarvenor
