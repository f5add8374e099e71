// The platform layer (kes::platform): read this first. What the design takes
// from Windows, VCL and Indy, written for Linux from what the rest of the
// core expects of it, and nothing more. The lowest folder: it includes no
// other folder of the project.
//
// Text and values
//   Text.h          Windows-1251 text, its UTF-8 conversion, its case rules,
//                   and the compile-time literal for Russian texts
//   Convert.h       text <-> number with the system's error texts; regional
//                   settings
//   Variant.h       TVariant, the design's variant kinds
//   DateTime.h      TDateTime, the injectable clock, tick counters
//   Checked.h       checked narrowing and typed lookups
//   Exception.h     the exception base of the core
//   Guid.h          GUIDs in braces, upper case
//   Base64.h, Md5.h the MIME base64 and MD5 of the peers
//
// Files and settings
//   Paths.h         the program folder, the current folder, the design's names
//   Registry.h      the registry as a ".reg" text file ($KESCORE_REGISTRY)
//   IniFile.h       INI files
//   LogAppender.h   append a line to a named log file
//   DebugTrace.h    developer trace lines to stderr under KESCORE_DEBUG
//   XmlScanner.h    XML scanning on expat, names and texts as Windows-1251
//   XmlDom.h        a small read-only document tree on the scanner
//
// Threads, messages, processes
//   Messages.h      message windows: SendMessage/PostMessage, timers, the
//                   main thread's message loop
//   Thread.h        TThread over std::thread
//   NamedMutex.h    named mutexes between processes, as lock files
//   Process.h       starting programs, finding one by executable name
//
// Devices and networks
//   SerialPort.h    serial ports on termios (COM<n> from the registry)
//   PseudoTerminal.h pseudo-terminals for tests and the device simulator
//   Socket.h        TCP and UDP sockets with time-outs
//   UnixSocket.h    Unix stream sockets (the shell link)
//   IoReactor.h     one epoll thread running many sockets' handlers
//   SoundOutput.h   PCM WAV playback through ALSA
//
// Threads: each header says which thread may call what; most pieces are
// safe from any thread, message windows belong to the thread that made them.
#pragma once

namespace kes::platform {}  // namespace kes::platform
