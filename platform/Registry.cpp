/*
 * Keeps a registry of keys and typed values in memory, backed by one text file in the ".reg"
 * format. The single Store loads the file at its first use through Parser, which fills two Key
 * trees, one for each root. TRegistry holds no pointer into these trees, just a root, a path and
 * flags; its methods that need the trees lock the store's mutex, make sure the file is loaded and
 * find the key again by path. A change is made in the tree first, then Persist writes both trees
 * out whole. Strings are Windows-1251 in memory and UTF-8 in the written file.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::platform {

namespace {

// Value kinds, numbered as the ".reg" format numbers them in "hex(N):".
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Binary data lines are wrapped like the registry editor's export, so that
// the file stays readable in an 80-column editor.
constexpr std::size_t kHexLineWidth = 76;

struct Value {
  // Empty for the key's default value, which the file writes as "@".
  std::string name;
  std::uint32_t type = kRegNone;
  // Windows-1251 text for strings, 4 bytes little-endian for a dword, the
  // raw bytes for every other kind.
  std::string data;
};

// A key with its values and subkeys, each found by its upper-cased name
// through an index, so that reading a file of many keys or values takes time
// in proportion to its size. A key is freed without recursion: a file may
// nest keys deeper than the stack could follow.
struct Key {
  std::string name;
  // In order of first appearance, which is also the order in the written file.
  std::vector<Value> values;
  // Held by pointer, so that a Key* survives the growth of this vector; a pointer into values does
  // not.
  std::vector<std::unique_ptr<Key>> subkeys;

  Key() = default;
  explicit Key(std::string n) : name(std::move(n)) {}
  Key(Key&&) = default;
  // The former content moves into a local, whose destructor frees it at the end with the loop
  // below.
  Key& operator=(Key&& other) {
    Key old(std::move(*this));
    name = std::move(other.name);
    values = std::move(other.values);
    subkeys = std::move(other.subkeys);
    valueIndex_ = std::move(other.valueIndex_);
    subkeyIndex_ = std::move(other.subkeyIndex_);
    return *this;
  }
  // Subkeys are taken off a worklist one by one, their own subkeys moved onto it first. Each k
  // therefore dies with no children, and its nested destructor call returns at once, however deep
  // the tree was.
  ~Key() {
    std::vector<std::unique_ptr<Key>> pending = std::move(subkeys);
    while (!pending.empty()) {
      std::unique_ptr<Key> k = std::move(pending.back());
      pending.pop_back();
      for (auto& sub : k->subkeys) pending.push_back(std::move(sub));
      // Moving the pointers out leaves nulls in the vector. Without the clear, the destructor of k
      // would take these over and dereference them.
      k->subkeys.clear();
    }
  }

  // The pointer holds until the next value is added to or erased from this key, as either may move
  // the elements.
  Value* FindValue(std::string_view n) {
    auto it = valueIndex_.find(UpperCase(n));
    return it == valueIndex_.end() ? nullptr : &values[it->second];
  }
  Value& ValueOrNew(std::string_view n) {
    // values.size() is the position the new element is about to get. When the name is known in any
    // letter case, try_emplace changes nothing and the first spelling stays.
    auto [it, added] = valueIndex_.try_emplace(UpperCase(n), values.size());
    if (added) values.push_back(Value{std::string(n), kRegNone, {}});
    return values[it->second];
  }
  bool EraseValue(std::string_view n) {
    auto it = valueIndex_.find(UpperCase(n));
    if (it == valueIndex_.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing position 1 of 4 moves positions 2 and 3 to 1 and 2, so the index is stale until it
    // is rebuilt.
    Reindex();
    return true;
  }
  // Looks one level down; a path is followed by Store::Find, one call for each part.
  Key* FindSubkey(std::string_view n) {
    auto it = subkeyIndex_.find(UpperCase(n));
    return it == subkeyIndex_.end() ? nullptr : subkeys[it->second].get();
  }
  Key* SubkeyOrNew(std::string_view n) {
    auto [it, added] = subkeyIndex_.try_emplace(UpperCase(n), subkeys.size());
    if (added) subkeys.push_back(std::make_unique<Key>(std::string(n)));
    return subkeys[it->second].get();
  }
  bool EraseSubkey(std::string_view n) {
    auto it = subkeyIndex_.find(UpperCase(n));
    if (it == subkeyIndex_.end()) return false;
    // Destroys the subkey with its whole subtree; a Key* into it dangles from here on.
    subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(it->second));
    Reindex();
    return true;
  }

 private:
  // Positions shift after an erase; deleting is rare, a whole rebuild is fine.
  void Reindex() {
    valueIndex_.clear();
    for (std::size_t i = 0; i < values.size(); ++i) valueIndex_[UpperCase(values[i].name)] = i;
    subkeyIndex_.clear();
    for (std::size_t i = 0; i < subkeys.size(); ++i) subkeyIndex_[UpperCase(subkeys[i]->name)] = i;
  }

  // Upper-cased name to position in values or subkeys. Both maps must agree with their vectors
  // after each change, or a lookup returns the wrong element.
  std::unordered_map<std::string, std::size_t> valueIndex_;
  std::unordered_map<std::string, std::size_t> subkeyIndex_;
};

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts, which
// stands for the root key itself.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The comparison is <=, and the last part sets start to size + 1, which ends the loop: for
  // "A\B", start goes 0, 2, 4.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Lowest byte first, whatever the byte order of the machine: 0x01020304 becomes 04 03 02 01.
std::string Dword(std::uint32_t v) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return d;
}

// Needs at least 4 bytes; callers check the size first. The cast through unsigned char keeps a
// byte such as 0xFF from being sign-extended over the higher bytes.
std::uint32_t DwordOf(const std::string& d) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[i])) << (8 * i);
  return v;
}

// Windows keeps strings as UTF-16; the ".reg" format shows them so in
// "hex(1):" and "hex(2):" data.
std::string AnsiToUtf16Le(std::string_view ansi) {
  std::string out;
  for (char c : ansi) {
    char32_t cp = AnsiCharToCodePoint(static_cast<unsigned char>(c));
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>((cp >> 8) & 0xFF);
  }
  // The terminating NUL that the format counts as part of the string data: "A" becomes 41 00 00
  // 00.
  out += std::string(2, '\0');
  return out;
}

// False when the data is not UTF-16 or holds a character outside Windows-1251.
bool Utf16LeToAnsi(std::string_view bytes, std::string& ansi) {
  // A UTF-16 unit takes two bytes, so an odd count cannot be whole text; this also keeps bytes[i +
  // 1] in range below.
  if (bytes.size() % 2 != 0) return false;
  ansi.clear();
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    int b = detail::ByteOfCodePoint(cp);
    if (b < 0) return false;
    ansi += static_cast<char>(b);
  }
  // One terminating NUL belongs to the format, not to the text.
  if (!ansi.empty() && ansi.back() == '\0') ansi.pop_back();
  return true;
}

// Gives -1 for anything but a hexadecimal digit; the parser tests for that before it uses the
// result in a number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The counterpart of Parser::QuotedText: a backslash or quote gets a backslash before it, so C:\a
// is written as "C:\\a". Control characters are not escaped, which is why AppendValue sends such
// strings to hex form.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// --- Reading the file -------------------------------------------------------

class Parser {
 public:
  // The keys are filled in place through references and must outlive the parser. After an error
  // they hold whatever the lines before it brought; Store::Load throws that away.
  Parser(std::string fileName, Key& hklm, Key& hkcr)
      : fileName_(std::move(fileName)), hklm_(hklm), hkcr_(hkcr) {}

  // Empty when the text parsed; else the message naming file and line.
  std::string Parse(std::string text) {
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
      return Error(1, "the file is UTF-16 text; save it as UTF-8");
    // The UTF-8 byte order mark would otherwise stick to the first line and make the header
    // comparison fail.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // Decided once for the whole text: one invalid sequence anywhere, and all lines are taken as
    // Windows-1251 bytes as they stand.
    utf8_ = IsValidUtf8(text);
    lines_ = SplitFileLines(text);
    bool header = false;
    // The key that value lines go to; it stays current until the next key line.
    Key* key = nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // Taken before ValueLine can advance i over continued lines, so an error in long binary data
      // names the line where the value starts.
      const int lineNo = static_cast<int>(i) + 1;
      std::string line;
      if (!ToAnsi(lines_[i], line)) return Error(lineNo, "a character outside Windows-1251");
      line = Trim(line);
      // Skipped before the header check, so comments and blank lines may stand above the header.
      if (line.empty() || line[0] == ';') continue;
      if (!header) {
        if (line != kHeader && line != kHeader4)
          return Error(lineNo,
                       Format("the first line must be \"%s\"", std::string(kHeader).c_str()));
        header = true;
        continue;
      }
      std::string error;
      if (line[0] == '[') {
        // Null comes back only together with an error, which ends the parse below.
        key = KeyLine(line, error);
      } else if (line[0] == '"' || line[0] == '@') {
        if (key == nullptr)
          error = "a value before the first key";
        else
          ValueLine(*key, line, i, error);
      } else {
        error = "neither a [key], a \"value\"=data nor a ; comment";
      }
      if (!error.empty()) return Error(lineNo, error);
    }
    return {};
  }

 private:
  std::string Error(int line, const std::string& what) const {
    return Format("Malformed registry file %s, line %d: %s", fileName_.c_str(), line, what.c_str());
  }

  bool ToAnsi(const std::string& raw, std::string& ansi) const {
    if (!utf8_) {
      ansi = raw;
      return true;
    }
    ansi = Utf8ToAnsi(raw);
    // A character that Windows-1251 cannot hold does not survive the way there and back, so the
    // comparison finds it without a table of its own.
    return AnsiToUtf8(ansi) == raw;
  }

  // Creates the levels that are missing and returns the last one. A key named twice in the file
  // leads to the same Key, and its values add up.
  Key* KeyLine(const std::string& line, std::string& error) {
    // Also turns away a lone "[", so that line.size() - 2 below cannot wrap around.
    if (line.back() != ']') {
      error = "a key line must end with ']'";
      return nullptr;
    }
    std::string inner = line.substr(1, line.size() - 2);
    if (!inner.empty() && inner[0] == '-') {
      error = "deleting keys ([-...]) is not supported in this file";
      return nullptr;
    }
    std::vector<std::string> parts = SplitPath(inner);
    Key* root = nullptr;
    if (!parts.empty() && SameText(parts[0], "HKEY_LOCAL_MACHINE")) root = &hklm_;
    if (!parts.empty() && SameText(parts[0], "HKEY_CLASSES_ROOT")) root = &hkcr_;
    if (root == nullptr) {
      error = "the key must begin with HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT";
      return nullptr;
    }
    Key* key = root;
    for (std::size_t i = 1; i < parts.size(); ++i) key = key->SubkeyOrNew(parts[i]);
    return key;
  }

  // Reads a quoted text at s[pos] ("...", with \\ and \" escapes).
  static bool QuotedText(const std::string& s, std::size_t& pos, std::string& out) {
    out.clear();
    if (pos >= s.size() || s[pos] != '"') return false;
    for (++pos; pos < s.size(); ++pos) {
      char c = s[pos];
      if (c == '"') {
        ++pos;
        return true;
      }
      // A backslash before any other character is plain text: \n stays two characters.
      if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"'))
        c = s[++pos];
      out += c;
    }
    return false;
  }

  // The index is the loop counter of Parse; joining continued lines moves it on, so that they are
  // not parsed again as lines of their own.
  void ValueLine(Key& key, std::string line, std::size_t& index, std::string& error) {
    std::size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      // The name stays empty, which marks the default value.
      pos = 1;
    } else if (!QuotedText(line, pos, name)) {
      error = "the value name has no closing quote";
      return;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') {
      error = "'=' expected after the value name";
      return;
    }
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::string data = line.substr(pos);

    // Built aside and stored only at the end, so a line with an error leaves the key's values
    // untouched.
    Value value;
    value.name = name;
    if (!data.empty() && data[0] == '"') {
      std::size_t p = 0;
      // p must reach the end of the data, or text after the closing quote would be dropped
      // unnoticed.
      if (!QuotedText(data, p, value.data) || p != data.size()) {
        error = "a string value must be one quoted text";
        return;
      }
      value.type = kRegSz;
    } else if (data.compare(0, 6, "dword:") == 0) {
      std::string digits = data.substr(6);
      // Eight digits of 4 bits fill the 32 bits exactly; a ninth would push the first one out.
      if (digits.empty() || digits.size() > 8) {
        error = "dword: takes 1 to 8 hexadecimal digits";
        return;
      }
      std::uint32_t v = 0;
      for (char c : digits) {
        if (HexDigit(c) < 0) {
          error = "dword: takes 1 to 8 hexadecimal digits";
          return;
        }
        // Digits come highest first: for "1f", v goes 0, 1, 0x1f = 31.
        v = (v << 4) | static_cast<std::uint32_t>(HexDigit(c));
      }
      value.type = kRegDword;
      value.data = Dword(v);
    } else if (data.compare(0, 3, "hex") == 0) {
      // Long binary data goes on over lines that end with a backslash.
      while (!data.empty() && data.back() == '\\' && index + 1 < lines_.size()) {
        // The backslash goes and the next line is joined without its indentation: "hex:01,\" and "
        // 02" become "hex:01,02". A backslash on the last line of the file stays and is refused by
        // HexValue.
        data.pop_back();
        data += Trim(lines_[++index]);
      }
      if (!HexValue(data, value, error)) return;
    } else if (data == "-") {
      error = "deleting values (=-) is not supported in this file";
      return;
    } else {
      error = "the data must be \"text\", dword:, hex: or hex(n):";
      return;
    }
    // A name repeated under the same key overwrites: the last data wins, at the position of the
    // first.
    Value& slot = key.ValueOrNew(value.name);
    slot.type = value.type;
    slot.data = std::move(value.data);
  }

  // Takes the joined text from "hex" on, without a kind number ("hex:") or with one ("hex(2):").
  static bool HexValue(const std::string& data, Value& value, std::string& error) {
    std::size_t pos = 3;
    std::uint32_t type = kRegBinary;
    if (pos < data.size() && data[pos] == '(') {
      // Allows 1 to 8 digits between the brackets, as many as fit the 32-bit type. In "hex(2):"
      // pos is 3 and close is 5.
      std::size_t close = data.find(')', pos);
      if (close == std::string::npos || close == pos + 1 || close > pos + 9) {
        error = "hex(n): takes a hexadecimal kind number";
        return false;
      }
      type = 0;
      for (std::size_t i = pos + 1; i < close; ++i) {
        if (HexDigit(data[i]) < 0) {
          error = "hex(n): takes a hexadecimal kind number";
          return false;
        }
        type = (type << 4) | static_cast<std::uint32_t>(HexDigit(data[i]));
      }
      pos = close + 1;
    }
    if (pos >= data.size() || data[pos] != ':') {
      error = "':' expected after hex";
      return false;
    }
    std::string bytes;
    std::string list = data.substr(pos + 1);
    std::size_t start = 0;
    // A comma at the very end is accepted, since start then equals the size and the loop stops; an
    // empty item between two commas is an error. An empty list gives empty data.
    while (start < list.size()) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string item = Trim(std::string_view(list).substr(start, comma - start));
      if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 ||
          (item.size() == 2 && HexDigit(item[1]) < 0)) {
        error = "binary data must be hexadecimal bytes separated by commas";
        return false;
      }
      int b = HexDigit(item[0]);
      // A single digit counts as the whole byte: "a" is 10, "1f" is 1 * 16 + 15 = 31.
      if (item.size() == 2) b = b * 16 + HexDigit(item[1]);
      bytes += static_cast<char>(b);
      start = comma + 1;
    }
    value.type = type;
    // Strings are converted here, so the tree holds Windows-1251 text whether they were written
    // quoted or in hex.
    if (type == kRegSz || type == kRegExpandSz) {
      if (!Utf16LeToAnsi(bytes, value.data)) {
        error = "string data that is not UTF-16 text in Windows-1251 characters";
        return false;
      }
    } else if (type == kRegDword) {
      // Keeps the rule that a dword has 4 bytes, on which DwordOf relies.
      if (bytes.size() != 4) {
        error = "hex(4): takes exactly 4 bytes";
        return false;
      }
      value.data = bytes;
    } else {
      value.data = bytes;
    }
    return true;
  }

  std::string fileName_;
  Key& hklm_;
  Key& hkcr_;
  bool utf8_ = true;
  std::vector<std::string> lines_;
};

// --- Writing the file -------------------------------------------------------

void AppendHex(std::string& out, std::string_view prefix, std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::size_t lineLen = prefix.size();
  out += prefix;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    lineLen += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++lineLen;
      // Checked only after a comma, so a break falls between two bytes and the last line has no
      // backslash. With the prefix "@=hex:" (6 columns) and 3 columns a byte, the first line
      // breaks after 24 bytes, at 78; the next ones start at 2 and take 25, up to 77.
      if (lineLen >= kHexLineWidth) {
        out += "\\\n  ";
        lineLen = 2;
      }
    }
  }
  out += '\n';
}

// Picks a form that the parser reads back to the same type and data: quoted text when possible,
// dword: with 8 digits (31 gives 0000001f), else hex with the kind number.
void AppendValue(std::string& out, const Value& v) {
  std::string name = v.name.empty() ? "@" : Quote(v.name);
  bool plainText = v.type == kRegSz;
  if (plainText)
    for (char c : v.data)
      if (static_cast<unsigned char>(c) < 0x20) plainText = false;  // CR/LF would break the line
  if (plainText) {
    out += name + "=" + Quote(v.data) + "\n";
  } else if (v.type == kRegDword && v.data.size() == 4) {
    out += name + Format("=dword:%08x\n", DwordOf(v.data));
  } else if (v.type == kRegSz || v.type == kRegExpandSz) {
    // Strings go out as UTF-16 with a NUL, which Utf16LeToAnsi takes off again on reading.
    AppendHex(out, name + Format("=hex(%x):", v.type), AnsiToUtf16Le(v.data));
  } else if (v.type == kRegBinary) {
    AppendHex(out, name + "=hex:", v.data);
  } else {
    AppendHex(out, name + Format("=hex(%x):", v.type), v.data);
  }
}

// Keys in the order of the tree, each parent before its subkeys, with an
// explicit stack: the depth of the tree is the file's, not the program's.
void AppendKey(std::string& out, const Key& root) {
  struct Frame {
    const Key* key;
    std::size_t next;     // the subkey to visit next
    std::size_t pathLen;  // the length of the path up to this key
  };
  // One buffer for all paths: it is cut back to the parent's length before a subkey's name is
  // added.
  std::string path = root.name;
  std::vector<Frame> stack;
  const auto enter = [&](const Key& key, bool isRoot) {
    // Keys that only lead to others are implied by their subkeys' lines; a
    // root key is there anyway.
    if (!key.values.empty() || (key.subkeys.empty() && !isRoot)) {
      out += "\n[";
      out += path;
      out += "]\n";
      for (const Value& v : key.values) AppendValue(out, v);
    }
    stack.push_back({&key, 0, path.size()});
  };
  enter(root, true);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before enter, whose push_back may move the frames and leave top dangling;
    // sub refers into the tree and stays valid.
    const Key& sub = *top.key->subkeys[top.next++];
    path.resize(top.pathLen);
    path += '\\';
    path += sub.name;
    enter(sub, false);
  }
}

std::string ErrnoText(int e) {
  // Copied into a string at once, as strerror may reuse its buffer at the next call.
  return std::strerror(e);
}

// --- The store --------------------------------------------------------------

std::string DefaultFileName() {
  // A variable that is set but empty counts as not set.
  const char* env = std::getenv("KESCORE_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return ProgramFile("kescore.reg");
}

// The one registry of the process, shared by all TRegistry objects.
class Store {
 public:
  static Store& Instance() {
    static Store store;
    return store;
  }

  // Locked by the callers rather than in here, because an operation takes several steps (find,
  // change, persist) that must not mix with another thread's. It is not recursive: a method that
  // holds it must not call another one that locks.
  std::mutex mu;

  // Called with mu held; raises the load error while the file is malformed.
  void EnsureLoaded() {
    if (!loaded_) Load(DefaultFileName());
    // The error is kept and raised again at each call until a reload succeeds. As the changing
    // methods come through here first, a file that could not be read or parsed is not overwritten
    // with an empty tree.
    if (!loadError_.empty()) throw ERegistryException(loadError_);
  }

  void Load(const std::string& fileName) {
    fileName_ = fileName;
    // Set before the reading, so a failed load is remembered instead of tried again at each call.
    loaded_ = true;
    loadError_.clear();
    hklm_ = Key("HKEY_LOCAL_MACHINE");
    hkcr_ = Key("HKEY_CLASSES_ROOT");
    std::string text;
    int error = ReadWholeFile(fileName, text);
    if (error == ENOENT) return;  // no file yet: an empty registry, written at the first change
    if (error != 0) {
      loadError_ = Format("Cannot read the registry file %s: %s", fileName.c_str(),
                          ErrnoText(error).c_str());
      return;
    }
    loadError_ = Parser(fileName, hklm_, hkcr_).Parse(std::move(text));
    // Drops the keys read before the faulty line, so that no half-read tree remains.
    if (!loadError_.empty()) {
      hklm_ = Key("HKEY_LOCAL_MACHINE");
      hkcr_ = Key("HKEY_CLASSES_ROOT");
    }
  }

  // Unlike EnsureLoaded, does not raise a load error: the name can be had even when the file is
  // malformed.
  const std::string& FileName() {
    if (!loaded_) Load(DefaultFileName());
    return fileName_;
  }

  Key* Root(HKEY root) { return root == HKEY_CLASSES_ROOT ? &hkcr_ : &hklm_; }

  // No parts give the root key. The result may be used only while mu is held, since another thread
  // could delete the key afterwards.
  Key* Find(HKEY root, const std::vector<std::string>& parts) {
    Key* key = Root(root);
    for (const std::string& p : parts) {
      key = key->FindSubkey(p);
      if (key == nullptr) return nullptr;
    }
    return key;
  }

  // Removes the key with everything below it; a root key stays.
  bool Delete(HKEY root, const std::vector<std::string>& parts) {
    if (parts.empty()) return false;
    // Erasing is done by the parent: for A\B\C it finds A\B and removes C there.
    Key* parent = Find(root, std::vector<std::string>(parts.begin(), parts.end() - 1));
    if (parent == nullptr) return false;
    return parent->EraseSubkey(parts.back());
  }

  // Rewrites the whole file at each change. On failure it raises, but the change stays in memory
  // and goes out with the next write that succeeds.
  void Persist() {
    std::string text(kHeader);
    text += "\n";
    AppendKey(text, hklm_);
    AppendKey(text, hkcr_);
    // 0600: the file holds passwords.
    int error = WriteFileAtomically(fileName_, AnsiToUtf8(text), 0600);
    if (error != 0)
      throw ERegistryException(
          Format("cannot write %s: %s", fileName_.c_str(), ErrnoText(error).c_str()));
  }

 private:
  bool loaded_ = false;
  std::string fileName_;
  std::string loadError_;
  Key hklm_{"HKEY_LOCAL_MACHINE"};
  Key hkcr_{"HKEY_CLASSES_ROOT"};
};

[[noreturn]] void InvalidType(std::string_view name) {
  throw ERegistryException(Format("Invalid data type for '%s'", std::string(name).c_str()));
}

}  // namespace

// Any root other than HKEY_CLASSES_ROOT is taken as HKEY_LOCAL_MACHINE, here and in SetRootKey.
TRegistry::TRegistry(HKEY root) : root_(root == HKEY_CLASSES_ROOT ? root : HKEY_LOCAL_MACHINE) {}

void TRegistry::SetRootKey(HKEY root) {
  // The open path was relative to the former root and would mean another key under the new one.
  CloseKey();
  root_ = root == HKEY_CLASSES_ROOT ? root : HKEY_LOCAL_MACHINE;
}

bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
  // Comes first, so that after a false result or an exception no key is open, not even the former
  // one.
  CloseKey();
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  std::vector<std::string> parts = SplitPath(path);
  if (s.Find(root_, parts) == nullptr) {
    if (!canCreate) return false;
    Key* key = s.Root(root_);
    // Goes down from the root and creates just the levels that are missing.
    for (const std::string& p : parts) key = key->SubkeyOrNew(p);
    try {
      s.Persist();
    } catch (const ERegistryException&) {
      // The key is there for this run; it reaches the file with the next
      // write, which reports the failure to its caller.
    }
  }
  // The path is kept, not the Key*: another object may delete the key or a reload replace the
  // tree, and later calls then simply do not find it.
  path_ = std::move(parts);
  open_ = true;
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view path) {
  CloseKey();
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  std::vector<std::string> parts = SplitPath(path);
  if (s.Find(root_, parts) == nullptr) return false;
  path_ = std::move(parts);
  open_ = true;
  // Makes Write raise and DeleteValue return false; reading is the same as after OpenKey.
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  readOnly_ = false;
  path_.clear();
}

// Joins the parts without a leading backslash, so it may differ from the text given to OpenKey:
// "\A\\B" comes back as "A\B".
std::string TRegistry::CurrentPath() const {
  std::string out;
  for (const std::string& p : path_) out += (out.empty() ? "" : "\\") + p;
  return out;
}

bool TRegistry::KeyExists(std::string_view path) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  // The path counts from the root key, not from the open key; an empty one names the root and
  // gives true.
  return s.Find(root_, SplitPath(path)) != nullptr;
}

bool TRegistry::DeleteKey(std::string_view path) {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  if (!s.Delete(root_, SplitPath(path))) return false;
  // Reached only when a key was removed, so a missing key costs no write. When the write raises,
  // the key is already gone from memory.
  s.Persist();
  return true;
}

namespace {

// The open key's value, or null when it (or the key) is missing.
const Value* Lookup(HKEY root, bool open, const std::vector<std::string>& path,
                    std::string_view name) {
  if (!open) return nullptr;
  Key* key = Store::Instance().Find(root, path);
  return key == nullptr ? nullptr : key->FindValue(name);
}

}  // namespace

bool TRegistry::ValueExists(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  return Lookup(root_, open_, path_, name) != nullptr;
}

TRegDataType TRegistry::GetDataType(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  const Value* v = Lookup(root_, open_, path_, name);
  if (v == nullptr) return TRegDataType::rdUnknown;
  switch (v->type) {
    case kRegSz:
      return TRegDataType::rdString;
    case kRegExpandSz:
      return TRegDataType::rdExpandString;
    case kRegDword:
      return TRegDataType::rdInteger;
    case kRegBinary:
      return TRegDataType::rdBinary;
    // Kinds without a constant of their own in TRegDataType give the same answer as a missing
    // value; ValueExists tells the two apart.
    default:
      return TRegDataType::rdUnknown;
  }
}

int TRegistry::GetDataSize(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  const Value* v = Lookup(root_, open_, path_, name);
  if (v == nullptr) return -1;
  bool text = v->type == kRegSz || v->type == kRegExpandSz;
  // Text counts one byte more for its terminating NUL, which data does not hold: "abc" gives 4 and
  // an empty string 1, while a missing value gives -1.
  return static_cast<int>(v->data.size()) + (text ? 1 : 0);
}

std::string TRegistry::ReadString(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  const Value* v = Lookup(root_, open_, path_, name);
  if (v == nullptr) return {};
  // A missing value reads as empty, but one of another kind raises. An expandable string is
  // returned as stored, with its variables unexpanded.
  if (v->type != kRegSz && v->type != kRegExpandSz) InvalidType(name);
  return v->data;
}

// Raises for a missing value too, since no number could stand for "not there".
int32_t TRegistry::ReadInteger(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  const Value* v = Lookup(root_, open_, path_, name);
  if (v == nullptr)
    throw ERegistryException(Format("Failed to get data for '%s'", std::string(name).c_str()));
  if (v->type != kRegDword || v->data.size() != 4) InvalidType(name);
  // The same 32 bits read as signed: ffffffff gives -1.
  return static_cast<int32_t>(DwordOf(v->data));
}

std::string TRegistry::ReadBinaryData(std::string_view name) const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  const Value* v = Lookup(root_, open_, path_, name);
  if (v == nullptr) return {};
  // Refuses just the text and dword kinds; kinds the program has no name for come back as raw
  // bytes.
  if (v->type == kRegSz || v->type == kRegExpandSz || v->type == kRegDword) InvalidType(name);
  return v->data;
}

// All typed writers end here. The caller gives data already in the stored form of its kind.
void TRegistry::Write(std::string_view name, int kind, std::string_view data) {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  // Null when no key is open, when it was opened read-only or when it has been deleted since; all
  // three raise the same error.
  Key* key = open_ && !readOnly_ ? s.Find(root_, path_) : nullptr;
  if (key == nullptr)
    throw ERegistryException(Format("Failed to set data for '%s'", std::string(name).c_str()));
  Value* v = &key->ValueOrNew(name);
  // An existing value takes on the new kind along with the new data.
  v->type = static_cast<std::uint32_t>(kind);
  v->data = std::string(data);
  try {
    s.Persist();
  } catch (const ERegistryException& e) {
    // Raised anew to add the value's name; the new data stays in memory.
    throw ERegistryException(
        Format("Failed to set data for '%s' (%s)", std::string(name).c_str(), e.what()));
  }
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  Write(name, kRegSz, value);
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  // The cast keeps the bit pattern, so -1 is stored as four FF bytes and ReadInteger gives it
  // back.
  Write(name, kRegDword, Dword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteBinaryData(std::string_view name, std::string_view data) {
  Write(name, kRegBinary, data);
}

bool TRegistry::DeleteValue(std::string_view name) {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  Key* key = open_ && !readOnly_ ? s.Find(root_, path_) : nullptr;
  // Unlike Write, answers with false instead of raising.
  if (key == nullptr) return false;
  if (!key->EraseValue(name)) return false;
  s.Persist();
  return true;
}

// Names come in stored order and first spelling, the default value as an empty string. Without an
// open key the list is empty.
std::vector<std::string> TRegistry::GetValueNames() const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  std::vector<std::string> names;
  Key* key = open_ ? s.Find(root_, path_) : nullptr;
  if (key != nullptr)
    for (const Value& v : key->values) names.push_back(v.name);
  return names;
}

// Direct subkeys only, not those further down.
std::vector<std::string> TRegistry::GetKeyNames() const {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  s.EnsureLoaded();
  std::vector<std::string> names;
  Key* key = open_ ? s.Find(root_, path_) : nullptr;
  if (key != nullptr)
    for (const auto& k : key->subkeys) names.push_back(k->name);
  return names;
}

void TRegistry::ReloadStore(const std::string& fileName) {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  // Replaces both trees. Open TRegistry objects keep their paths and find the keys of the new file
  // with them.
  s.Load(fileName.empty() ? DefaultFileName() : fileName);
  // Reports a failed load to the caller at once, not at the next use.
  s.EnsureLoaded();
}

std::string TRegistry::StoreFileName() {
  Store& s = Store::Instance();
  std::lock_guard lock(s.mu);
  return s.FileName();
}

}  // namespace kes::platform
