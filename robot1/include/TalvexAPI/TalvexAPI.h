// TalvexAPI: client library of the first-generation Talvex robot.
//
// InitTalvexAPI fills the list of robot servers (from "servers.db" in the current directory,
// or from announcements that a discovery thread collects); ConnectToTalvex hands out the
// proxy of a robot by its name, and the proxies then drive the robot. No function throws.
#pragma once

#include <TalvexAPI/Export.h>
#include <TalvexAPI/Proxies.h>
#include <TalvexAPI/Talvex.h>

struct TalvexInfo {
  char name[64];
  char address[16];
  int port;
};

struct VersionInfo {
  int major;
  int minor;
  int build;
  int revision;
  const char* name;
  const char* date;
  const char* buildType;
};

// Built when the library loads: registers the proxy factory and silences the log channels.
class CLocalBootStrapper {
 public:
  CLocalBootStrapper();
};

extern "C" {

// true: read "servers.db"; false: start discovery. Returns whether the library is initialised.
TALVEX_EXPORT bool InitTalvexAPI(bool fromFile);
// Ends discovery and frees the server list; proxies handed out stay. Always false.
TALVEX_EXPORT bool CloseTalvexAPI();
TALVEX_EXPORT bool TalvexAPIInitialised();
// The robot proxy of the named server (the caller owns it), or null. Initialises from
// "servers.db" when the library is not initialised yet.
TALVEX_EXPORT CKexTalvex* ConnectToTalvex(const char* name);
TALVEX_EXPORT bool GetTalvexByName(const char* name, TalvexInfo* info);
TALVEX_EXPORT bool GetTalvexByNr(unsigned int number, TalvexInfo* info);
TALVEX_EXPORT unsigned int GetNrOfOnlineTalvexs();
TALVEX_EXPORT int Version(VersionInfo* info);
}

extern TALVEX_EXPORT CLocalBootStrapper localBootStrapper;
