// The core as a systemd service: the unit file that INSTALL writes and
// UNINSTALL removes, the test whether systemd started this process as that
// unit, and the readiness datagrams to the service manager.
//
// systemd takes the place of the service control manager: it starts the core
// as the unit "CoreKestra.service" (Type=notify), learns from READY=1 that the
// core serves, and stops it with SIGTERM, which takes the core's own
// end-of-session road. The datagrams are written here, without libsystemd.
//
// Everything here runs in the main thread, before or beside the main loop.
#pragma once

#include <string>
#include <string_view>

namespace kes::core {

// The design's service name, and the unit file that carries it.
inline constexpr std::string_view kServiceName = "CoreKestra";
inline constexpr std::string_view kServiceUnitFile = "CoreKestra.service";
// Where units of the machine's administrator live, unless $KESCORE_UNIT_DIR
// names another folder.
inline constexpr std::string_view kDefaultUnitDir = "/etc/systemd/system";

// The system user and group the service runs as: a user of its own, so
// that the core, its lines and its scripts hold no right of root's.
inline constexpr std::string_view kServiceUser = "kescore";
// The groups the user joins: serial lines (dialout) and ALSA playback of
// the sound built-ins (audio).
inline constexpr std::string_view kServiceGroups[] = {"dialout", "audio"};

// What the unit is made of.
struct TServiceUnitPaths {
  std::string Executable;     // absolute path of the program file
  std::string ProgramFolder;  // absolute, the program folder ($KESCORE_HOME)
  std::string Registry;       // absolute path of $KESCORE_REGISTRY; empty when not set
  // ProtectHome= is set only when no path the core writes is under a home
  // folder (/home, /root, /run/user): it would hide them.
  bool ProtectHome = true;
  // The registry names a listening port below 1024: the unit keeps
  // CAP_NET_BIND_SERVICE for the core's user.
  bool BindLowPort = false;
};

// The text of the unit. Raises Exception when a path holds a control
// character (a line break would end the unit's line and start another).
std::string ServiceUnitText(const TServiceUnitPaths& paths);

// Whether the path is in a home folder, which ProtectHome= would hide.
bool UnderHomeFolder(std::string_view path);

// $KESCORE_UNIT_DIR when set and not empty, else /etc/systemd/system.
std::string ServiceUnitDir();

// The INSTALL run: creates the service user and group when missing (useradd,
// usermod and chown from PATH), hands it the registry file and what the core
// writes in its program folder, writes the unit into ServiceUnitDir() and
// prints the systemctl commands that load and enable it; the exit code (0,
// or 1 with a message when a step fails; the unit is then not written).
int InstallService();
// The UNINSTALL run: removes the unit and prints the daemon-reload command;
// the service user stays, and it says so. The exit code.
int UninstallService();

// True when systemd started this process as the core's unit: the service
// manager gave a notification socket, and the process's control group (the
// text of /proc/self/cgroup) is that unit's. A start by hand, or under
// another unit, is no service start.
bool IsRunningAsService(std::string_view notifySocket, std::string_view cgroupText);

// The readiness datagrams to $NOTIFY_SOCKET. Without a socket nothing is sent.
// A socket that cannot be reached gives one line on stderr, once; the core
// runs on, since the service manager then never waits for it.
class TServiceNotifier {
 public:
  // `socketName`: a path, or "@" and an abstract name; empty for none.
  explicit TServiceNotifier(std::string socketName) : socket_(std::move(socketName)) {}

  // Sends one state text ("READY=1", "STOPPING=1"); never waits.
  void Notify(std::string_view state);

 private:
  std::string socket_;
  bool reported_ = false;
};

}  // namespace kes::core
