/*
 * Checks how the core fits under systemd, working only on strings passed in, so no service manager
 * has to run. A table of notify sockets and control-group texts goes through one parameterised
 * test to settle whether the core's own unit started the process. The other tests build a unit
 * text from a set of paths and look in it for directives, mostly with the line breaks on both
 * sides, so that a match is a whole line.
 */
#include "core/startup/Service.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"

using namespace kes::core;

namespace {

struct StartCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* name;
  const char* notifySocket;
  const char* cgroup;  // the text of /proc/self/cgroup
  bool service;
};

class ServiceStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ServiceStart, IsSystemdStartingTheCoresOwnUnit) {
  EXPECT_EQ(IsRunningAsService(GetParam().notifySocket, GetParam().cgroup), GetParam().service);
}

// True needs both a notify socket and a path component that is exactly the unit's name: a group
// below it still counts, while a longer name such as MyCoreKestra.service does not.
const StartCase kStartCases[] = {
    {"TheUnit", "/run/systemd/notify", "0::/system.slice/CoreKestra.service\n", true},
    {"AbstractSocket", "@/org/freedesktop/systemd1/notify", "0::/system.slice/CoreKestra.service\n",
     true},
    {"LegacyHierarchies", "/run/systemd/notify",
     "12:pids:/system.slice/CoreKestra.service\n1:name=systemd:/system.slice/CoreKestra.service\n"
     "0::/system.slice/CoreKestra.service\n",
     true},
    // A delegated unit runs its process one group further down.
    {"DelegatedGroup", "/run/systemd/notify", "0::/system.slice/CoreKestra.service/main\n", true},
    {"UserManager", "/run/user/0/systemd/notify",
     "0::/user.slice/user-0.slice/user@0.service/app.slice/CoreKestra.service\n", true},
    // A start by hand: the group of the login session.
    {"ByHandInASession", "", "0::/user.slice/user-0.slice/session-3.scope\n", false},
    {"NoSocketInTheUnitsGroup", "", "0::/system.slice/CoreKestra.service\n", false},
    {"AnotherUnit", "/run/systemd/notify", "0::/system.slice/cron.service\n", false},
    {"AnotherUnitOfASimilarName", "/run/systemd/notify",
     "0::/system.slice/CoreKestra.service.d\n0::/system.slice/MyCoreKestra.service\n", false},
    {"AnInstanceUnit", "/run/systemd/notify",
     "0::/system.slice/system-CoreKestra.slice/"
     "CoreKestra@a.service\n",
     false},
    {"NoControlGroupFile", "/run/systemd/notify", "", false},
    {"AMalformedLine", "/run/systemd/notify", "CoreKestra.service\n", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ServiceStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ServiceUnitText, EscapesWhatSystemdWouldReadOtherwise) {
  // Each path holds characters that one directive must escape and another must leave alone. A
  // percent sign is doubled in both home-folder lines, but quotes and backslashes get a backslash
  // only inside the quoted Environment value.
  const std::string text =
      ServiceUnitText({"/opt/kes core/kescore", "/srv/100% \"kes\"\\x", "/srv/reg $HOME.reg"});
  EXPECT_NE(text.find("\nExecStart=\"/opt/kes core/kescore\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWorkingDirectory=/srv/100%% \"kes\"\\x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nEnvironment=\"KESCORE_HOME=/srv/100%% \\\"kes\\\"\\\\x\"\n"),
            std::string::npos)
      << text;
  // The dollar sign stays single, since systemd expands no variables in Environment lines.
  EXPECT_NE(text.find("\nEnvironment=\"KESCORE_REGISTRY=/srv/reg $HOME.reg\"\n"), std::string::npos)
      << text;
}

TEST(ServiceUnitText, RefusesPathsThatWouldBreakTheUnit) {
  // A line break inside a path would end its directive and start another, so each of the three
  // fields gets one in turn.
  const TServiceUnitPaths bad[] = {
      {"/opt/kes\ncore/kescore", "/srv", ""},
      {"/opt/kescore", "/srv/a\nExecStartPre=/bin/evil", ""},
      {"/opt/kescore", "/srv", "/srv/reg\r"},
      // systemd starts no program of such a name.
      {"/opt/\"kes\"/kescore", "/srv", ""},
  };
  for (const auto& paths : bad) EXPECT_THROW(ServiceUnitText(paths), kes::platform::Exception);
}

TEST(ServiceUnitText, HomeFoldersAndLowPortsChangeTheSandbox) {
  // The match is by whole components from the root: /homes/kes and /srv/root only resemble a home
  // folder.
  for (const char* path : {"/home", "/home/op/kes", "/root/kes", "/run/user/1000/kes"})
    EXPECT_TRUE(UnderHomeFolder(path)) << path;
  for (const char* path : {"/homes/kes", "/opt/kescore", "/srv/root", "/"})
    EXPECT_FALSE(UnderHomeFolder(path)) << path;
  TServiceUnitPaths paths{"/opt/kescore/kescore", "/opt/kescore", "/etc/kescore/kescore.reg"};
  std::string text = ServiceUnitText(paths);
  EXPECT_NE(text.find("\nProtectHome=yes\n"), std::string::npos) << text;
  // The empty assignment is meaningful: it leaves the service no capabilities at all.
  EXPECT_NE(text.find("\nCapabilityBoundingSet=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nReadWritePaths=\"/opt/kescore\"\nReadWritePaths=\"/etc/kescore\"\n"
                      "ReadWritePaths=\"/tmp\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("AmbientCapabilities"), std::string::npos) << text;
  // What would break a road stays out.
  for (const char* road : {"PrivateDevices", "DevicePolicy", "RestrictRealtime", "ProtectProc",
                           "ProcSubset", "PrivateTmp", "ProtectClock", "PrivateUsers"})
    EXPECT_EQ(text.find(road), std::string::npos) << road;
  // The paths stay as they were, so the two flags alone account for the differences. Switched off,
  // ProtectHome drops its directive instead of writing "no".
  paths.ProtectHome = false;
  paths.BindLowPort = true;
  text = ServiceUnitText(paths);
  EXPECT_EQ(text.find("ProtectHome"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"), std::string::npos) << text;
}

}  // namespace
