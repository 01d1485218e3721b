/*
 * Checks the handshake between a MyThread and its worker: the worker itself has to report kRunning
 * and watch for kStopping, while start() and stop() tell the caller whether that happened.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "gateway/my_thread.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

TEST(MyThread, StartAndStopProtocol) {
    MyThread t("EvTest", 1ms);
    std::atomic<int> rounds{0};
    // start() returns true only once the worker has reported kRunning, so the state can be checked
    // right after it without waiting.
    ASSERT_TRUE(t.start([&](MyThread& self) {
        self.setState(MyThread::kRunning);
        while (self.state() != MyThread::kStopping) {
            self.waitEvent(1000ms);
            ++rounds;
        }
    }));
    EXPECT_EQ(t.state(), MyThread::kRunning);
    EXPECT_FALSE(t.start([](MyThread&) {}));  // only from idle
    EXPECT_TRUE(t.stop());
    EXPECT_EQ(t.state(), MyThread::kIdle);
    EXPECT_GE(rounds.load(), 1);
    EXPECT_NE(t.eventName().find("EvTest"), std::string::npos);
}

TEST(MyThread, WorkerThatEndsAtOnceIsNotRunning) {
    MyThread t("EvTest", 1ms);
    // The worker returns without ever setting kRunning, so start() reports failure; stop() must
    // still succeed afterwards.
    EXPECT_FALSE(t.start([](MyThread&) {}));
    EXPECT_TRUE(t.stop());
}

TEST(MyThread, StopGivesUpOnAWorkerThatDoesNotEnd) {
    // Declared outside the block so that it outlives the thread object, whose destructor waits for
    // a worker that still reads it.
    std::atomic<bool> release{false};
    {
        MyThread t("EvTest", 1ms);
        ASSERT_TRUE(t.start([&](MyThread& self) {
            self.setState(MyThread::kRunning);
            while (!release) std::this_thread::sleep_for(1ms);
        }));
        EXPECT_FALSE(t.stop());  // 99 signals, no end
        release = true;          // the destructor waits for the worker
    }
    // Getting here is the check: the destructor has returned.
    SUCCEED();
}

}  // namespace
}  // namespace quelnet
