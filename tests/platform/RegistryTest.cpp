/*
 * Drives TRegistry, a registry kept in a text file, through its public calls and compares the
 * results with the file's bytes. All TRegistry objects in the process share one in-memory store;
 * writes change it and save the file, and ReloadStore reads the file again. Tests therefore reload
 * before checking what was really saved, or after changing the file themselves. Names and text
 * pass through the calls in Windows-1251, while the saved file is UTF-8, so literals carry _w on
 * one side and not on the other.
 */
#include "platform/Registry.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "platform/Text.h"

using namespace kes::platform;
using namespace kes::platform::literals;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("kescore.reg");
    // The variable has to be set before the reload, which drops the keys of the previous test and
    // turns the shared store to this test's file. That file does not exist yet, so each test
    // starts with an empty registry.
    setenv("KESCORE_REGISTRY", file_.c_str(), 1);
    TRegistry::ReloadStore();
  }

  // Gives the text of a registry error in UTF-8, so it can be compared with plain literals. When
  // nothing is thrown the fixed answer matches no expected message, and an exception of another
  // type passes through and fails the test.
  std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const ERegistryException& e) {
      return AnsiToUtf8(e.what());
    }
    return "(no exception)";
  }

  TempDir dir_;
  std::string file_;
};

const std::string kHeader = "Windows Registry Editor Version 5.00\n";

TEST_F(Registry, AnotherProcessReadsWhatOneWroteAndTheOtherWay) {
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string binary("\x00\x7F\x80\xFF\r\n", 6);
  const std::string allBytes = [] {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\КЕСТРА\\Ключ"_w, true));
    reg.WriteString("Строка"_w, "Текст ёЁ №"_w);
    reg.WriteString("Пустая"_w, "");
    reg.WriteString("AllBytes", allBytes);
    reg.WriteInteger("Число"_w, -2);
    reg.WriteInteger("XMLIPPORT", 8080);
    reg.WriteBinaryData("Двоичные"_w, binary);
    reg.WriteString("", "default");
    // Though another key is open, this path without a leading backslash is taken from the root, as
    // the dump below confirms. The key gets no values: an empty key must be saved too.
    ASSERT_TRUE(reg.OpenKey("Software\\TARVEL\\КЕСТРА\\Пустой"_w, true));
    TRegistry classes(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(classes.OpenKey(
        "\\TypeLib\\{F5078F18-C551-11D3-89B9-0000F81FE221}\\3.0\\0\\win32\\", true));
    classes.WriteString("", "C:\\lib\\msxml3.dll");
  }
  const std::string expected =
      DumpRegistry(HKEY_LOCAL_MACHINE) + "--\n" + DumpRegistry(HKEY_CLASSES_ROOT);
  // Without these checks, two dumps that both lack an entry would still compare equal.
  EXPECT_NE(expected.find("integer " + Hex("Число"_w) + " -2\n"), std::string::npos) << expected;
  EXPECT_NE(expected.find("binary " + Hex("Двоичные"_w) + " " + Hex(binary) + "\n"),
            std::string::npos);
  EXPECT_NE(expected.find("key " + Hex("\\Software\\TARVEL\\КЕСТРА\\Пустой"_w) + "\n"),
            std::string::npos);

  ChildProcess reader("registry-dump", {});
  EXPECT_EQ(reader.ReadAll(), expected);
  int status = reader.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ChildProcess writer("registry-write", {});
  status = writer.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << writer.ReadAll();
  // The child changed only the file; this process keeps answering from its own store until it
  // reloads.
  TRegistry::ReloadStore();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\дочерний\\ПРОЦЕСС"_w));
  EXPECT_EQ(reg.ReadString("ИМЯ"_w), "Значение ёЁ"_w);
  EXPECT_EQ(reg.ReadInteger("число"_w), -123456);
  EXPECT_EQ(reg.ReadBinaryData("Двоичное"_w), std::string("\x00\x01\xFE\xFF", 4));
  EXPECT_EQ(reg.ReadString(""), "по умолчанию"_w);
  // What this process wrote before is still there beside the child's key.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\TARVEL\\КЕСТРА\\Ключ"_w));
  EXPECT_EQ(reg.ReadString("AllBytes"), allBytes);
}

TEST_F(Registry, FileIsReadableUtf8RegText) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE", true));
  reg.WriteInteger("XMLIPPORT", 0x1f90);
  reg.WriteString("CreateWriteFile", "");
  reg.WriteString("LOGIN", "ADMINISTRATOR");
  reg.WriteString("Путь"_w, "C:\\Kes \"core\"");
  // Text with line breaks cannot stand in quotes on one line, so it is saved as UTF-16 bytes, low
  // byte first, with a closing zero. The Cyrillic letter is U+0431 and becomes 31,04; the line
  // break becomes 0d,00,0a,00.
  reg.WriteString("Lines", "a\r\nб"_w);
  // Long for one line on purpose. The name and "hex:" take 15 characters, 21 bytes take 3 each and
  // the backslash one more, 79 in all; the other 9 bytes go to the continued line.
  reg.WriteBinaryData("Settings", std::string(30, '\xAB'));
  reg.WriteInteger("Minus", -1);
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\RS\\PORT3", true));
  // This key already exists as a parent of PORT3, so its section comes before PORT3's although its
  // value is written last. Parents without values, such as Software and RS, get no section of
  // their own, while PORT3, empty but without subkeys, does.
  reg.OpenKey("\\Software\\TARVEL\\KESTRA", true);
  reg.WriteString("", "x");

  EXPECT_EQ(
      ReadFileBytes(file_),
      kHeader +
          "\n"
          "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\n"
          "\"XMLIPPORT\"=dword:00001f90\n"
          "\"CreateWriteFile\"=\"\"\n"
          "\"LOGIN\"=\"ADMINISTRATOR\"\n"
          "\"Путь\"=\"C:\\\\Kes \\\"core\\\"\"\n"
          "\"Lines\"=hex(1):61,00,0d,00,0a,00,31,04,00,00\n"
          "\"Settings\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
          "  ab,ab,ab,ab,ab,ab,ab,ab,ab\n"
          "\"Minus\"=dword:ffffffff\n"
          "\n"
          "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA]\n"
          "@=\"x\"\n"
          "\n"
          "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT3]\n");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TRegistry::ReloadStore();
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\TARVEL\\KESTRA_PRO\\KESCORE"));
  EXPECT_EQ(reg.ReadString("Путь"_w), "C:\\Kes \"core\"");
  EXPECT_EQ(reg.ReadString("Lines"), "a\r\nб"_w);
  EXPECT_EQ(reg.ReadBinaryData("Settings"), std::string(30, '\xAB'));
  // The number is saved as its 32 bits, ffffffff, and must come back signed.
  EXPECT_EQ(reg.ReadInteger("Minus"), -1);
}

TEST_F(Registry, ReadsWindows1251AndEditorExports) {
  // Both texts describe the same key and values in different encodings and layouts. dword:10 is
  // hexadecimal, so it reads as 16, and so does hex(4):10,00,00,00 with its low byte first.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"Windows-1251 file", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Soft\\" + std::string("Ключ"_w) +
                                "]\r\n\"" + std::string("Имя"_w) + "\"=\"" +
                                std::string("Значение"_w) + "\"\r\n\"N\"=dword:10\r\n"},
      {"UTF-8 with BOM, CR LF, comments, continued hex, spaces",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
       "; a person's note\r\n"
       "[HKEY_LOCAL_MACHINE\\Soft]\r\n"
       "[hkey_local_machine\\soft\\КЛЮЧ]   \r\n"
       "\"Имя\" = \"Значение\"\r\n"
       "\"Bin\"=hex:01,02,\\\r\n"
       "   03\r\n"
       "\"N\"=hex(4):10,00,00,00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(file_, c.text);
    TRegistry::ReloadStore();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Soft\\ключ"_w));
    EXPECT_EQ(reg.ReadString("имя"_w), "Значение"_w);
    EXPECT_EQ(reg.ReadInteger("N"), 16);
  }
  // The store still holds the last case, the only one with a Bin value; its bytes are split over a
  // continued line.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Soft\\ключ"_w));
  EXPECT_EQ(reg.ReadBinaryData("Bin"), "\x01\x02\x03");
}

TEST_F(Registry, KeepsKindsItDoesNotUse) {
  const std::string text = kHeader +
                           "\n[HKEY_LOCAL_MACHINE\\K]\n"
                           "\"Multi\"=hex(7):61,00,00,00,00,00\n"
                           "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                           "\"Empty\"=hex:\n";
  WriteFileBytes(file_, text);
  TRegistry::ReloadStore();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", false));
  EXPECT_EQ(reg.GetDataType("Multi"), TRegDataType::rdUnknown);
  // A kind reported as unknown can still be read as raw bytes, closing zeros included. Expand, in
  // contrast, is decoded to text, but the name between the percent signs is not replaced.
  EXPECT_EQ(reg.ReadBinaryData("Multi"), std::string("a\0\0\0\0\0", 6));
  EXPECT_EQ(reg.GetDataType("Expand"), TRegDataType::rdExpandString);
  EXPECT_EQ(reg.ReadString("Expand"), "%A%");
  EXPECT_EQ(reg.GetDataType("Empty"), TRegDataType::rdBinary);
  EXPECT_EQ(reg.GetDataSize("Empty"), 0);
  reg.WriteInteger("New", 1);
  // Adding one value saves the whole file again, so equality up to the new line shows that the
  // foreign kinds, and even the empty one, survive unchanged.
  EXPECT_EQ(ReadFileBytes(file_), text + "\"New\"=dword:00000001\n");
}

TEST_F(Registry, MalformedFileIsReportedWithItsLineAndLeftAlone) {
  struct Case {
    std::string text;
    int line;
    const char* what;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\K]\n", 1, "the first line must be"},
      {kHeader + "\"A\"=\"1\"\n", 2, "a value before the first key"},
      {kHeader + "\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=\"1\n", 4, "one quoted text"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K\n", 2, "must end with ']'"},
      {kHeader + "[HKEY_CURRENT_USER\\K]\n", 2, "HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT"},
      {kHeader + "[-HKEY_LOCAL_MACHINE\\K]\n", 2, "deleting keys"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=-\n", 3, "deleting values"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:123456789\n", 3,
       "1 to 8 hexadecimal digits"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:12g4\n", 3, "1 to 8 hexadecimal digits"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:01,2x\n", 3, "hexadecimal bytes"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:01,\\\n  02,,03\n", 3, "hexadecimal bytes"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex(4):01,02\n", 3, "exactly 4 bytes"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex(1):41\n", 3, "not UTF-16"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"=42\n", 3, "the data must be"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A\"\"1\"\n", 3, "'=' expected"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"A=\"1\"\n", 3, "'=' expected"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\nA=1\n", 3, "neither a [key]"},
      {kHeader + "[HKEY_LOCAL_MACHINE\\K]\n\"中\"=\"1\"\n", 3, "outside Windows-1251"},
      {"\xFF\xFEW\0i\0", 1, "UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes(file_, c.text);
    const std::string expected =
        "Malformed registry file " + file_ + ", line " + std::to_string(c.line) + ": ";
    std::string message = Message([] { TRegistry::ReloadStore(); });
    // A search allowed to match only at position 0 is a test for the prefix; the reason that
    // follows is checked separately.
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_NE(message.find(c.what), std::string::npos) << message;
    // Every later use stops with the same message and writes nothing.
    TRegistry reg;
    EXPECT_EQ(Message([&] { reg.OpenKey("\\K", true); }), message);
    EXPECT_EQ(Message([&] { reg.WriteInteger("A", 1); }), message);
    EXPECT_EQ(ReadFileBytes(file_), c.text);
  }
}

// A file may nest keys deeper than any stack, or hold many keys in one:
// both load, answer and are written back; the time they take goes into the
// registry benchmark.
TEST_F(Registry, DeeplyNestedKeysAndVeryManyKeysLoadAndAreWrittenBack) {
  // Equals 186a0 in hexadecimal, the number written into the Depth value below; both have to
  // change together.
  constexpr int kKeys = 100000;
  std::string deep = kHeader + "[HKEY_LOCAL_MACHINE";
  std::string path;
  for (int i = 0; i < kKeys; ++i) path += "\\k";
  deep += path + "]\n\"Depth\"=dword:000186a0\n";
  WriteFileBytes(file_, deep);
  TRegistry::ReloadStore();
  {
    TRegistry reg;
    // The path is 100000 levels deep, so code that called itself once per level while loading,
    // finding or saving could run out of stack.
    ASSERT_TRUE(reg.OpenKey(path, false));
    EXPECT_EQ(reg.ReadInteger("Depth"), kKeys);
    reg.WriteString("Again", "yes");  // the whole tree written back
  }
  TRegistry::ReloadStore();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(path, false));
    EXPECT_EQ(reg.ReadString("Again"), "yes");
    // Deleting the top key has to release the whole chain beneath it, which must not depend on
    // stack depth either.
    EXPECT_TRUE(reg.DeleteKey("\\k"));
    EXPECT_FALSE(reg.KeyExists("\\k\\k"));
  }

  std::string many = kHeader;
  for (int i = 0; i < kKeys; ++i)
    many += "[HKEY_LOCAL_MACHINE\\Many\\K" + std::to_string(i) + "]\n\"V\"=dword:" +
            Format("%08x", i) + "\n";
  WriteFileBytes(file_, many);
  // The deep tree is dropped here and replaced by one parent with 100000 subkeys, where the cost
  // of finding a name among its siblings matters instead.
  TRegistry::ReloadStore();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\MANY\\k99999", false));  // found without regard to case
  EXPECT_EQ(reg.ReadInteger("v"), 99999);
  // One changed value saves all the keys again; the reload then shows that none was lost or moved.
  reg.WriteInteger("V", -1);
  TRegistry::ReloadStore();
  ASSERT_TRUE(reg.OpenKey("\\Many", false));
  const auto names = reg.GetKeyNames();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(names.front(), "K0");  // in the file's order
  EXPECT_EQ(names.back(), "K99999");
  ASSERT_TRUE(reg.OpenKey("\\Many\\K99999", false));
  EXPECT_EQ(reg.ReadInteger("V"), -1);
}

TEST_F(Registry, PathsAndNamesIgnoreCase) {
  TRegistry reg;
  ASSERT_FALSE(reg.OpenKey("\\Software\\Ёлка"_w, false));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Ёлка"_w, true));
  reg.WriteInteger("Value", 1);
  // The three spellings also vary the backslashes: none in front, one in front and one at the end,
  // and a doubled one in the middle. All must lead to the same key.
  for (std::string_view path : {"Software\\ЁЛКА"_w, "\\SOFTWARE\\ёлка\\"_w, "software\\\\ёлКа"_w}) {
    SCOPED_TRACE(AnsiToUtf8(path));
    EXPECT_TRUE(reg.KeyExists(path));
    ASSERT_TRUE(reg.OpenKey(path, false));
    EXPECT_EQ(reg.ReadInteger("VALUE"), 1);
  }
  // Another spelling changes the existing value instead of adding a second one, and the name keeps
  // the letter case it was created with.
  reg.WriteInteger("vAlUe", 2);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Value"});
  EXPECT_EQ(reg.ReadInteger("value"), 2);
  // The loop's last path is still open. It is given back in the case it was asked for, with the
  // doubled backslash reduced to one.
  EXPECT_EQ(reg.CurrentPath(), "software\\ёлКа"_w);
  // The two root keys are separate trees.
  TRegistry classes(HKEY_CLASSES_ROOT);
  EXPECT_FALSE(classes.KeyExists("\\Software\\Ёлка"_w));
}

TEST_F(Registry, ValuesKeepCreationOrderAndKeysListTheirSubkeys) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\RS\\PORT1\\ETHERNETIP", true));
  // The order is deliberately not alphabetical, so sorted names would fail the comparison.
  for (const char* name : {"IPETHERNET3", "IPETHERNET1", "Other", "IPETHERNET2"})
    reg.WriteString(name, name);
  reg.WriteString("IPETHERNET1", "again");  // keeps its place
  EXPECT_TRUE(reg.DeleteValue("other"));
  EXPECT_FALSE(reg.DeleteValue("other"));
  reg.WriteString("Other", "back at the end");
  EXPECT_EQ(reg.GetValueNames(),
            (std::vector<std::string>{"IPETHERNET3", "IPETHERNET1", "IPETHERNET2", "Other"}));
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\RS\\PORT2", true));
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\RS", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"PORT1", "PORT2"}));
  // The order has to come from the file as well, not just from the store in memory.
  TRegistry::ReloadStore();
  ASSERT_TRUE(reg.OpenKey("\\Software\\TARVEL\\KESTRA\\RS\\PORT1\\ETHERNETIP", false));
  EXPECT_EQ(reg.GetValueNames(),
            (std::vector<std::string>{"IPETHERNET3", "IPETHERNET1", "IPETHERNET2", "Other"}));
}

TEST_F(Registry, DeleteKeyTakesItsSubkeys) {
  TRegistry reg(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg.OpenKey("\\TypeLib\\{X}\\3.0\\0\\win32", true));
  reg.WriteString("", "C:\\msxml3.dll");
  ASSERT_TRUE(reg.OpenKey("\\TypeLib\\{Y}", true));
  // The key {Y} is open at this point, yet the path is looked up from the root; taken from the
  // open key, it would find nothing.
  EXPECT_TRUE(reg.DeleteKey("typelib\\{x}"));
  EXPECT_FALSE(reg.KeyExists("\\TypeLib\\{X}\\3.0"));
  EXPECT_FALSE(reg.DeleteKey("\\TypeLib\\{X}"));
  // The root itself cannot be deleted, so {Y} has to survive this call.
  EXPECT_FALSE(reg.DeleteKey("\\"));
  EXPECT_TRUE(reg.KeyExists("\\TypeLib\\{Y}"));
  EXPECT_EQ(ReadFileBytes(file_), kHeader + "\n[HKEY_CLASSES_ROOT\\TypeLib\\{Y}]\n");
}

TEST_F(Registry, ReadAndWriteErrors) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\K", true));
  reg.WriteString("Text", "12");
  reg.WriteInteger("Int", 12);
  reg.WriteBinaryData("Bin", "\x01");
  // A missing text or binary value reads as empty without an error, while a missing integer
  // throws, as the cases below show. Callers that must tell missing from empty can use
  // GetDataSize, which answers -1 for missing and 0 for empty binary data.
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_EQ(reg.ReadBinaryData("Missing"), "");
  EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataSize("Missing"), -1);
  // The size of text includes its closing zero, so "12" counts as 3.
  EXPECT_EQ(reg.GetDataSize("Text"), 3);
  EXPECT_EQ(reg.GetDataSize("Int"), 4);

  // Reads do not convert between kinds: even the text "12" is refused as an integer. Each message
  // names the value asked for.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"integer stored as text", [&] { reg.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
      {"integer from binary", [&] { reg.ReadInteger("Bin"); }, "Invalid data type for 'Bin'"},
      {"missing integer", [&] { reg.ReadInteger("Пусто"_w); }, "Failed to get data for 'Пусто'"},
      {"text from integer", [&] { reg.ReadString("Int"); }, "Invalid data type for 'Int'"},
      {"binary from text", [&] { reg.ReadBinaryData("Text"); }, "Invalid data type for 'Text'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Message(c.call), c.message);
  }

  TRegistry readOnly;
  ASSERT_TRUE(readOnly.OpenKeyReadOnly("\\Software\\K"));
  EXPECT_EQ(readOnly.ReadInteger("Int"), 12);
  EXPECT_EQ(Message([&] { readOnly.WriteInteger("Int", 1); }), "Failed to set data for 'Int'");
  EXPECT_FALSE(readOnly.DeleteValue("Int"));
  readOnly.CloseKey();
  // After CloseKey no key is open, so a write fails with the same message as one through a
  // read-only key.
  EXPECT_EQ(Message([&] { readOnly.WriteString("X", "1"); }), "Failed to set data for 'X'");
  EXPECT_FALSE(readOnly.ValueExists("Int"));
  EXPECT_FALSE(readOnly.OpenKeyReadOnly("\\Software\\Missing"));

  // A key deleted under an open object reads as empty and refuses writes.
  TRegistry other;
  // The deletion goes through a second object, but both work on the one store, so reg is left with
  // an open key that no longer exists.
  other.DeleteKey("\\Software\\K");
  EXPECT_FALSE(reg.ValueExists("Int"));
  EXPECT_EQ(Message([&] { reg.WriteInteger("Int", 1); }), "Failed to set data for 'Int'");
}

TEST_F(Registry, AWriteThatCannotReachTheFileIsReported) {
  // A missing file, even in a missing folder, loads as an empty registry. The trouble shows only
  // when a write tries to save.
  TRegistry::ReloadStore(dir_.File("no-such-folder/kescore.reg"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\K", true));
  std::string message = Message([&] { reg.WriteInteger("Int", 7); });
  EXPECT_EQ(message.rfind("Failed to set data for 'Int' (cannot write ", 0), 0u) << message;
  // The failed save does not undo the change: the value stays in memory although the caller got an
  // error.
  EXPECT_EQ(reg.ReadInteger("Int"), 7);
  EXPECT_EQ(TRegistry::StoreFileName(), dir_.File("no-such-folder/kescore.reg"));
}

TEST_F(Registry, SeveralThreadsWriteAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own object and its own key, so the threads meet only in the shared
      // store and its file.
      TRegistry reg;
      reg.OpenKey("\\Software\\Threads\\T" + std::to_string(t), true);
      for (int i = 0; i < kValues; ++i) reg.WriteInteger("V" + std::to_string(i), t * 1000 + i);
    });
  }
  for (std::thread& th : threads) th.join();
  // Reading back from the file shows whether one thread's save wiped out another's values. Each
  // number tells its writer: thread 3 stores 3024 in V24.
  TRegistry::ReloadStore();
  TRegistry reg;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(reg.OpenKey("\\Software\\Threads\\T" + std::to_string(t), false));
    ASSERT_EQ(reg.GetValueNames().size(), static_cast<std::size_t>(kValues));
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(reg.ReadInteger("V" + std::to_string(i)), t * 1000 + i);
  }
}

}  // namespace
