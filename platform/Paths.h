// The program folder and the file names of the design.
//
// The design names files in three ways: "in the program folder" (the folder
// of the executable, here $KESCORE_HOME when set), by a bare name (the current
// folder), and with Windows folders ("XMLLOGS\INCOMING\12.txt"). These helpers
// turn them into paths the OS takes; file names stay the bytes they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kes::platform {

// $KESCORE_HOME when set and not empty, else the folder of the executable;
// always with a trailing '/'. Read on every call, so tests may change it.
std::string ProgramFolder();

// A design file name as the OS takes it: backslashes become '/'. A name
// without a folder stays relative, that is in the current folder.
std::string DesignPath(std::string_view name);

// A design file that lives "in the program folder": ProgramFolder() + name.
std::string ProgramFile(std::string_view name);

// The folder part of a file name with its trailing delimiter ('/' or '\'),
// empty when there is none; and the name after the last delimiter.
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
// The folder with one trailing '/' (unchanged when it ends in '/' or '\').
std::string IncludeTrailingPathDelimiter(std::string_view folder);

bool FileExists(std::string_view fileName);
bool DirectoryExists(std::string_view folder);
// Creates the folder and its missing parents; true when it exists afterwards.
bool ForceDirectories(std::string_view folder);

// --- Whole files ---------------------------------------------------------------

// Reads the whole file into `bytes`; 0, or the errno of the failure.
int ReadWholeFile(const std::string& fileName, std::string& bytes);
// The same for a plain file of at most `maxBytes` bytes, never waiting: a
// folder, device or pipe answers ENOENT (it is no such file), a longer file
// EFBIG; `bytes` is then empty.
int ReadPlainFile(const std::string& fileName, std::string& bytes, std::size_t maxBytes);
// The lines of a text file, without their LF or CR LF; a last line without
// one counts, an empty end does not.
std::vector<std::string> SplitFileLines(std::string_view bytes);
// Replaces the file with `bytes`: written to a temporary file beside it,
// flushed to disk, then renamed over it, so that a crash leaves either the
// old or the new file, never a torn one. The new file gets `mode`. 0, or the
// errno of the failure (the old file is then untouched).
int WriteFileAtomically(const std::string& fileName, std::string_view bytes, mode_t mode);
// The temporary file of WriteFileAtomically is the file's name, this mark
// and six characters; a process killed in the middle of a write leaves it.
inline constexpr std::string_view kAtomicWriteMark = ".kestmp-";
// Removes those leftovers from the folder (not below it): regular files of
// this process's user whose names end in the mark and six characters. The
// names removed. Only for a process that alone writes there (the core after
// its single-instance test): another's write under way would be lost.
std::vector<std::string> RemoveAtomicWriteLeftovers(const std::string& folder);

}  // namespace kes::platform
