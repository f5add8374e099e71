// Runs the real kesscript binary and reads back what it printed.
#include "ToolRunner.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Text.h"

using namespace kes::platform;

// Helpers that start the tool through the shell and handle the files around it. RunKesscript
// captures stdout alone, and its exit code stays -1 when the pipe cannot be opened or the process
// did not exit normally. The mode goes into the command unquoted, so the shell splits it into
// words, while the file name is kept whole by its quotes.
ToolResult RunKesscript(const std::string& mode, const std::string& file) {
  ToolResult r;
  const std::string command =
      std::string("'") + KES_BINARY_DIR + "/kesscript' " + mode + " '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kesscript-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

std::vector<std::string> FixtureNames(const std::string& folder, const std::string& ext) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ext) names.push_back(entry.path().stem().string());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixtureFolder(const std::string& sub) {
  return std::string(KES_SOURCE_DIR) + "/tests/fixtures/script/" + sub;
}

std::string DescribeMismatch(const std::string& expected, const std::string& found) {
  // An empty answer means equal; the bytes are compared before any conversion.
  if (expected == found) return {};
  std::ostringstream s;
  s << "expected (UTF-8 view):\n" << AnsiToUtf8(expected) << "\nfound:\n" << AnsiToUtf8(found);
  return s.str();
}
