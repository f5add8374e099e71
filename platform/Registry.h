// The registry: a tree of keys holding typed values (string, 32-bit integer,
// binary), in place of the Windows registry the core keeps its settings in.
//
// One process-wide store holds the tree and keeps it in a text file in the
// Windows ".reg" export format, UTF-8, so that a person can read and edit it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\TARVEL\KESTRA_PRO\KESCORE]
//   "XMLIPPORT"=dword:00001f90
//   "CreateWriteFile"=""
//
// The file is $KESCORE_REGISTRY, else "kescore.reg" in the program folder. It
// is read at the first use; a file in Windows-1251 is read as well. Every
// write rewrites it at once (temporary file, then rename; mode 0600, since it
// holds passwords). A malformed file is never overwritten: every use of the
// store raises ERegistryException naming the file and the line, so the
// program stops before it could lose a person's settings.
//
// Key paths are the design's own ("\Software\TARVEL\KESTRA\RS\PORT3"): always
// from the root key, with or without the leading backslash; empty parts are
// ignored. Key and value names compare without regard to case (Windows-1251
// rules); values keep their creation order. Names and strings are
// Windows-1251. The store is safe from several threads; a TRegistry object
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace kes::platform {

// A registry error: a value of another kind than asked for, a missing value
// that has no empty reading, a write that could not be kept, a malformed file.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry {
 public:
  explicit TRegistry(HKEY root = HKEY_LOCAL_MACHINE);
  ~TRegistry() = default;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return root_; }
  // Closes the open key and moves to another root.
  void SetRootKey(HKEY root);

  // Opens the key; when it is missing, creates it (with its parents) if
  // canCreate, else answers false. An empty path opens the root key itself.
  bool OpenKey(std::string_view path, bool canCreate);
  // Opens an existing key for reading: writes through it then fail.
  bool OpenKeyReadOnly(std::string_view path);
  void CloseKey();
  // The open key's path from the root, without the leading backslash, in the
  // spelling it was opened with; empty when none is open.
  std::string CurrentPath() const;

  bool KeyExists(std::string_view path) const;
  // Deletes the key with all its subkeys and values; false when it did not
  // exist (a root key cannot be deleted).
  bool DeleteKey(std::string_view path);

  // --- Values of the open key ("" names the key's default value) ----------
  bool ValueExists(std::string_view name) const;
  // rdUnknown when the value is missing or of a kind the core does not use.
  TRegDataType GetDataType(std::string_view name) const;
  // Size of the value's data in bytes (strings with their terminating NUL, as
  // Windows counts them); -1 when the value is missing.
  int GetDataSize(std::string_view name) const;

  // A missing value reads as empty text; a value that is not a string raises
  // "Invalid data type for '<name>'".
  std::string ReadString(std::string_view name) const;
  // A missing value raises "Failed to get data for '<name>'"; a value that is
  // not an integer raises "Invalid data type for '<name>'".
  int32_t ReadInteger(std::string_view name) const;
  // Binary data (or the raw bytes of an unknown kind); a missing value reads
  // as empty; another kind raises "Invalid data type for '<name>'".
  std::string ReadBinaryData(std::string_view name) const;

  // Writes create or replace the value and persist at once. Without an open
  // key, through a read-only key, or when the file cannot be written, they
  // raise "Failed to set data for '<name>'" (the change stays in memory when
  // only the file failed, and reaches the file with the next write).
  void WriteString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBinaryData(std::string_view name, std::string_view data);
  // False when the value did not exist.
  bool DeleteValue(std::string_view name);

  // Names in creation order.
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

  // --- The store ------------------------------------------------------------
  // Reads the store again: from `fileName`, or when it is empty from the file
  // named by $KESCORE_REGISTRY / the program folder. Raises the load's
  // ERegistryException when the file is malformed (the store then stays
  // unusable, and the file untouched, until a reload succeeds).
  static void ReloadStore(const std::string& fileName = {});
  // The file the store reads and writes.
  static std::string StoreFileName();

 private:
  void Write(std::string_view name, int kind, std::string_view data);

  HKEY root_;
  bool open_ = false;
  bool readOnly_ = false;
  std::vector<std::string> path_;  // the open key's parts below the root
};

}  // namespace kes::platform
