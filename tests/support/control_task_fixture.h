// Fixture of the process tests of a control task (recvcontrol,
// sendcontrol): the test process plays the controller.  It makes a fresh
// data directory with "tavorn.ini" for the server CN=Relay/O=Acme in
// domain ACME, the shared block and the work-queue templates, makes the
// global context and this process the root task, and starts the control
// task as its child; the tear-down halts the children and removes it all.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"
#include "test_files.h"
#include "wq_api.h"
#include "zdbdatabase.h"

namespace testsupport {

class ControlTaskTest : public ::testing::Test {
 protected:
  static constexpr const char* kServerName = "CN=Relay/O=Acme";

  // A fresh data directory named after `prefix`, on a memory file system
  // when there is one (the store syncs each save), open to every user (a
  // peer such as smtp-sink writes there as its own); the data directory of
  // this process and of the tasks it starts.
  void MakeDataDirectory(const std::string& prefix) {
    for (const char* base : {"/dev/shm/", "/tmp/"}) {
      std::string tmpl = base + prefix + "XXXXXX";
      if (mkdtemp(tmpl.data()) != nullptr) {
        dir_ = tmpl;
        break;
      }
    }
    ASSERT_FALSE(dir_.empty()) << "no scratch directory";
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    setenv("TAVORN_DATA", dir_.c_str(), 1);
  }

  // "tavorn.ini" with the server's variables and `iniVars` (name, value,
  // ...), the shared block, the two work-queue templates and the queues.
  void PrepareDataDirectory(const std::vector<std::string>& iniVars = {}) {
    std::vector<std::string> vars = {"Directory", dir_, "Domain", "ACME", "ServerName", kServerName};
    vars.insert(vars.end(), iniVars.begin(), iniVars.end());
    std::vector<const char*> pairs;
    for (const std::string& v : vars) pairs.push_back(v.c_str());
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs.data(), pairs.size() / 2), NOERROR);
    ASSERT_EQ(OSSharedArenaCreate(dir_.c_str()), NOERROR);
    arena_ = true;
    ASSERT_EQ(ZDBDbCreate("smtpibwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpobwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
  }

  // The global context (server name, domain ACME, then what `configure`
  // sets), this process as the root task with its own queue, and `program`
  // started as its child task with the shared memory type `memType`.
  void StartControlTask(const char* program, WORD memType, const std::function<void(Config&)>& configure) {
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", kServerName);
    Config& c = pGlobCtx->config;
    std::strcpy(c.Domain, "ACME");
    configure(c);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root_), NOERROR);
    MTATaskCtx* t = mtaInternalize(root_);
    std::snprintf(t->queueName, sizeof t->queueName, "%.20sTEST%d", program, static_cast<int>(getpid()));
    ASSERT_EQ(MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0), NOERROR);
    ASSERT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
    ASSERT_EQ(MTAIPCInit(root_), NOERROR);
    SMLSInit(root_);
    MTATaskSetup setup;
    MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, program, 0, 0, memType);
    ASSERT_EQ(MTACreateChildTask(root_, &control_, program, "", &setup), NOERROR) << Log();
  }

  // Halts the child tasks, waits for them, frees the contexts and the
  // shared block and removes the data directory (unless keepDir_).
  void TearDown() override {
    if (pGlobCtx && root_ != NULLTASKCONTEXT) {
      char name[32];
      MTATaskCookie c = NULLTASKCONTEXT;
      for (int i = 0; i < 4 && MTAFindChildCTX(root_, name, &c); ++i) {
        MTAHaltChildTask(root_, nullptr, name, MTA_HALT_TIMEOUT);
        c = NULLTASKCONTEXT;
      }
      WaitUntilAllChildrenExit();
      MTADestroyCTX(root_);
      MTADestroyGlobal(pGlobCtx);
    }
    if (arena_) {
      OSSharedArenaDetach();
      OSSharedArenaRemove(dir_.c_str());
    }
    std::error_code ec;
    if (!keepDir_ && !dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The server log of the data directory.
  std::string Log() const { return ReadFile(dir_ + "/log.txt"); }

  std::string dir_;
  bool arena_ = false;
  bool keepDir_ = false;
  MTATaskCookie root_ = NULLTASKCONTEXT;
  MTATaskCookie control_ = NULLTASKCONTEXT;
};

}  // namespace testsupport
