// The installation's main sequence, run by the common start glue once the
// core is up: find the server, check, copy, configure, own.
#include <cstdio>

#include "ins.h"
#include "mta_start.h"

namespace {

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void Warn(const char* message) {
  if (message[0]) std::printf("WARNING: %s\n", message);
  std::fflush(stdout);
}

// A directory the kit would be copied onto (or into) is refused: a file
// copied onto itself comes out empty.
bool OutsideKit(const std::string& dir) {
  if (!InsInsideKit(dir)) return true;
  std::fprintf(stderr, "relaysetup: %s lies inside the installation kit %s\n", dir.c_str(),
               InsKitDirectory().c_str());
  return false;
}

// The installation failed: nothing more is printed for it (its lines are
// out already) and the program exits non-zero.
constexpr STATUS kInstallFailed = STS_REPORTED | 1;

}  // namespace

STATUS TavornMain(int, char**) {
  Say("Getting Tavorn Install Directory ...\n");
  const std::string& programDir = FINDTAVORNDIR();
  Say("Getting Tavorn Server Data Directory ...\n");
  const std::string& dataDir = FINDDATADIR();
  if (programDir.empty() || dataDir.empty()) {
    Say(programDir.empty() ? "Could not find tavorn executable in PATH.\n"
                           : "Could not find tavorn.ini in LD_LIBRARY_PATH.\n");
    Say("Either Tavorn in not installed or Server is not setup.\n");
    Say("May be PATH/TAVORN_PATH/LD_LIBRARY_PATH is not setup properly.\n");
    Say("Please do the necessary and try again.\n");
    return kInstallFailed;
  }

  Say("Checking for enough free disk space ...\n");
  CheckDiskSpace(programDir, dataDir);  // only warns

  Say("Checking to see if smtp is already installed ...\n");
  INSPGM0(gReturnMessage);
  Warn(gReturnMessage);

  Say("Installing smtp files ...\n");
  const InsOwners owners = InsFindOwners(programDir, dataDir);
  if (!OutsideKit(programDir) || !OutsideKit(dataDir) || MoveFilesToTheirPlaces(programDir, dataDir, owners)) {
    Say("ERROR: install of files failed, Look into errors and try again\n");
    return kInstallFailed;
  }

  // A failed configuration step does not stop the others, but the
  // installation is then not a success: no success line, a non-zero exit.
  Say("Configuring for SMTP environment ...\n");
  int failed = 0;
  {
    InsAsDataOwner asOwner(owners.data);
    failed |= INSPGM(gReturnMessage);
    Warn(gReturnMessage);
    failed |= INSNA(gReturnMessage);
    Warn(gReturnMessage);
  }
  ChangeOwnership(programDir, dataDir, owners);
  if (failed) return kInstallFailed;

  Say("\nSMTP is installed and configured. Enjoy.\n\n");
  return NOERROR;
}
