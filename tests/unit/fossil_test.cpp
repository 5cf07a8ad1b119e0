// The FOSSIL operations over a scripted driver: what each does on a local call (nothing, with
// a fixed answer) and on a remote one (the driver's answer), and the port they open.
#include "runtime/fossil.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_platform.h"

namespace {

using door::DoorState;

// A link factory that records the port asked for and hands out a fresh scripted link.
struct Factory {
  static inline int asked_port = -1;
  static inline int calls = 0;
  static inline bool no_driver = false;  // answer nullptr: no driver for the port
  static inline bool answers = true;     // what the driver's Init() says
  static inline scripted::Link* made = nullptr;

  static std::unique_ptr<platform::LinkDriver> Open(int port) {
    ++calls;
    asked_port = port;
    if (no_driver) return nullptr;
    auto link = std::make_unique<scripted::Link>();
    link->answers = answers;
    made = link.get();
    return link;
  }
};

class FossilTest : public ::testing::Test {
 protected:
  FossilTest() {
    Factory::asked_port = -1;
    Factory::calls = 0;
    Factory::no_driver = false;
    Factory::answers = true;
    Factory::made = nullptr;
    platform::Current().open_link = &Factory::Open;
    door::FossilUnitInit();
  }

  // Start-up of a remote call on MODEM.RA's port `com_port`, as DoorStartComm does it.
  bool StartRemote(std::uint8_t com_port = 1) {
    DoorState.LinkActive = true;
    return door::FossilInit(com_port);
  }

  scripted::Platform platform_;
};

TEST_F(FossilTest, UnitInitLeavesNoPortOpen) {
  EXPECT_FALSE(DoorState.Link);
  EXPECT_EQ(Factory::calls, 0);
}

TEST_F(FossilTest, LocalCallNeverTouchesADriver) {
  DoorState.LinkActive = false;
  EXPECT_TRUE(door::FossilInit(1));
  door::SendString("hello");
  EXPECT_FALSE(door::FossilCharReady());
  EXPECT_EQ(door::FossilReadChar(), 0);
  EXPECT_TRUE(door::FossilCarrier());
  EXPECT_FALSE(door::FossilOutputPending());
  EXPECT_EQ(door::FossilOutputQueued(), 0u);
  door::FossilHangup();
  door::FossilDeinit();
  EXPECT_EQ(Factory::calls, 0);
  EXPECT_FALSE(DoorState.Link);
  EXPECT_TRUE(platform_.clock.sleeps.empty());
}

TEST_F(FossilTest, ComPortMapsToDriverPortBelowIt) {
  for (std::uint8_t com : {1, 2, 4}) {
    ASSERT_TRUE(StartRemote(com));
    EXPECT_EQ(Factory::asked_port, com - 1);
    EXPECT_TRUE(DoorState.LinkActive);
    ASSERT_EQ(DoorState.Link.get(), Factory::made);
    EXPECT_EQ(Factory::made->init_calls, 1);
  }
}

TEST_F(FossilTest, NoDriverOrSilentDriverFails) {
  struct Row {
    const char* name;
    bool no_driver;
    bool answers;
  } rows[] = {{"no driver for the port", true, true}, {"driver does not answer", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Factory::no_driver = row.no_driver;
    Factory::answers = row.answers;
    EXPECT_FALSE(StartRemote(1));
    EXPECT_FALSE(DoorState.LinkActive);
    EXPECT_FALSE(DoorState.Link);  // a driver that did not answer is not kept
    // The link is not in use from then on: answers without a driver.
    door::SendString("x");
    EXPECT_TRUE(door::FossilCarrier());
  }
}

TEST_F(FossilTest, PortZeroHasNoDriver) {
  EXPECT_FALSE(StartRemote(0));
  EXPECT_EQ(Factory::calls, 0);
  EXPECT_FALSE(DoorState.LinkActive);
}

TEST_F(FossilTest, RemoteCallAsksTheDriver) {
  ASSERT_TRUE(StartRemote());
  scripted::Link& link = *Factory::made;

  EXPECT_FALSE(door::FossilCharReady());
  link.Type("ab");
  EXPECT_TRUE(door::FossilCharReady());
  EXPECT_EQ(door::FossilReadChar(), 'a');
  EXPECT_EQ(door::FossilReadChar(), 'b');
  EXPECT_FALSE(door::FossilCharReady());

  door::SendString("one");
  door::SendString(std::string_view("\0\xFF", 2));
  EXPECT_EQ(link.TakeSent(), std::string("one\0\xFF", 5));

  EXPECT_TRUE(door::FossilCarrier());
  link.carrier = false;
  EXPECT_FALSE(door::FossilCarrier());

  EXPECT_FALSE(door::FossilOutputPending());
  EXPECT_EQ(door::FossilOutputQueued(), 0u);
  link.output_pending = true;
  EXPECT_TRUE(door::FossilOutputPending());
  EXPECT_EQ(door::FossilOutputQueued(), 1u);  // a driver that cannot count says 1
}

TEST_F(FossilTest, EmptyStringCallsTheDriverNoTimes) {
  ASSERT_TRUE(StartRemote());
  door::SendString("");
  EXPECT_EQ(Factory::made->send_calls, 0);
  door::SendString("x");
  EXPECT_EQ(Factory::made->send_calls, 1);
}

TEST_F(FossilTest, HangupDropsDtrForHalfASecond) {
  ASSERT_TRUE(StartRemote(2));
  door::FossilHangup();
  EXPECT_EQ(Factory::made->dtr, (std::vector<bool>{false, true}));
  EXPECT_EQ(platform_.clock.sleeps, (std::vector<std::uint32_t>{500}));
}

TEST_F(FossilTest, DeinitOnlyWhileTheLinkIsInUse) {
  ASSERT_TRUE(StartRemote());
  door::FossilDeinit();
  EXPECT_EQ(Factory::made->deinit_calls, 1);

  // After a hang-up or carrier loss the link is no longer in use: the port is left alone.
  ASSERT_TRUE(StartRemote());
  scripted::Link& link = *Factory::made;
  DoorState.LinkActive = false;
  door::FossilDeinit();
  door::FossilHangup();
  door::SendString("late");
  link.carrier = false;
  EXPECT_TRUE(door::FossilCarrier());
  EXPECT_EQ(link.deinit_calls, 0);
  EXPECT_TRUE(link.dtr.empty());
  EXPECT_EQ(link.send_calls, 0);
}

}  // namespace
