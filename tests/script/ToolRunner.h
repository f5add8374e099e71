// Runs the real kesscript binary and reads back what it printed.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
  int exitCode = -1;
  std::string output;  // stdout, as printed (UTF-8)
};

ToolResult RunKesscript(const std::string& mode, const std::string& file);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// A fresh temporary folder, removed by nobody (ctest runs in a scratch area).
std::string TempFolder();
// Names (without extension) of the files of a fixture folder ending in `ext`.
std::vector<std::string> FixtureNames(const std::string& folder, const std::string& ext);
std::string FixtureFolder(const std::string& sub);
// Byte-exact comparison with a readable account of the first difference.
std::string DescribeMismatch(const std::string& expected, const std::string& found);
