// A fake robot server named "lab" in the server list of an initialised library.
#pragma once

#include "ObjectAdapter.h"
#include "Log.h"
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <TalvexAPI/TalvexAPI.h>

#include <gtest/gtest.h>

class RobotFixture : public testing::Test {
 protected:
  void SetUp() override {
    CSkywayInternalObjectAdapter::SetWaits(10000, 1000);
    // The server's port is already known here, since the member server binds in its constructor
    // before SetUp runs. The list must be written before InitTalvexAPI.
    directory.WriteServers("127.0.0.1 " + std::to_string(server.Port()) + " lab\n");
    ASSERT_TRUE(InitTalvexAPI(true));
  }
  void TearDown() override {
    CloseTalvexAPI();
    CSkywayInternalObjectAdapter::CloseAllManagers();
    CSkywayInternalObjectAdapter::SetWaits(10000, 1000);
    SetMessageLogMode(0);
    SetErrorLogMode(0);
    SetDebugLogMode(0);
  }

  // Declared ahead of the server, so this directory becomes the current one first and is removed
  // after the server has stopped.
  testsupport::ScratchDirectory directory;
  fake::FakeTalvexServer server{"127.0.0.1"};
};
