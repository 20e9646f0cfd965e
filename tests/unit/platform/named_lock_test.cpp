/*
 * Checks a lock that is known by name and shared between processes: against a separate probe
 * process, against a second handle in the same process, and between threads that use one handle.
 * The fixture supplies the root folder under which the lock's file is expected. The first test
 * measures real time on the steady clock, while the last one swaps the sleeper and adds up the
 * requested waits instead.
 */
#include "platform/named_lock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "test_support.h"

namespace {

using platform::NamedLock;
using NamedLockTest = platform_test::TempRoot;

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(NamedLockTest, ExcludesAnotherProcessWithTimedWaits) {
  platform_test::Child holder({PLATFORM_PROBE, "hold-lock", "Global\\VyxPulseAgentMutex", "1500"});
  ASSERT_TRUE(holder.Started());
  // The probe prints "held" after its Acquire has succeeded, so reading that line first makes sure
  // that the lock is taken before the waits below begin.
  ASSERT_EQ(holder.ReadLine(), "held");

  NamedLock lock(L"VyxPulseAgentMutex");  // the same object without its prefix
  ASSERT_TRUE(lock.IsValid());
  EXPECT_FALSE(lock.Acquire(0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.Acquire(200));
  // MsSince cuts off fractions of a millisecond, so the bound sits a little under the requested
  // 200.
  EXPECT_GE(MsSince(start), 190);
  EXPECT_FALSE(lock.IsHeld());

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(lock.Acquire(10000));  // granted when the holder lets go
  // Far below the 10000 ms limit: the lock must arrive soon after the holder's release, not at the
  // deadline.
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(holder.Wait().exitCode, 0);
  lock.Release();
  EXPECT_FALSE(lock.IsHeld());
}

TEST_F(NamedLockTest, LocksAreFilesUnderRunLocksWhateverTheName) {
  {
    NamedLock a(L"Global\\../../escape/name");
    NamedLock b(L"Global\\../../escape/name");
    ASSERT_TRUE(a.Acquire(0));
    EXPECT_FALSE(b.Acquire(0));  // two handles in one process exclude each other too
    {
      // This guard fails to get the lock, and its destructor must cope with that while a still
      // holds it.
      platform::ScopedNamedLock scoped(b, 0);
      EXPECT_FALSE(scoped.Held());
    }
  }  // destructors release
  NamedLock again(L"Global\\../../escape/name");
  EXPECT_TRUE(again.Acquire(0));
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(entry.path().parent_path(), root_ / "run/locks") << entry.path();
    }
  }
  // All three handles used one name, so a single file shows that they met on the same path.
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "escape"));
}

TEST_F(NamedLockTest, ThreadsSharingOneLockWaitForItsOwner) {
  NamedLock lock(L"Global\\Shared");
  NamedLock otherProcess(L"Global\\Shared");  // another handle stands for another process
  ASSERT_TRUE(lock.Acquire(0));
  ASSERT_TRUE(lock.Acquire(0));  // the owner takes it again
  // Ownership goes by thread, so the refusals need a second one; on the owning thread these calls
  // would simply nest.
  std::thread([&] {
    EXPECT_FALSE(lock.Acquire(0));
    EXPECT_FALSE(lock.Acquire(50));
    EXPECT_FALSE(lock.IsHeld());
    lock.Release();  // not the owner's: changes nothing
  }).join();
  EXPECT_TRUE(lock.IsHeld());
  lock.Release();
  EXPECT_FALSE(otherProcess.Acquire(0)) << "taken twice, released once";
  lock.Release();
  EXPECT_FALSE(lock.IsHeld());
  ASSERT_TRUE(otherProcess.Acquire(0));
  otherProcess.Release();

  // Threads taking turns on the one object never overlap.
  constexpr int kThreads = 4;
  constexpr int kTurns = 10;
  std::atomic<int> inside{0}, overlaps{0}, turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTurns; ++i) {
        platform::ScopedNamedLock held(lock, UINT32_MAX);
        // A thread that is alone raises inside from 0 to 1; a result of 2 means that another is
        // still in its turn. The decrement runs before held is destroyed, so the next owner starts
        // from 0 again.
        if (!held.Held() || ++inside != 1) ++overlaps;
        ++turns;
        platform::SleepMs(1);
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(turns.load(), kThreads * kTurns);
  // Works only if the guards gave back each level they took.
  EXPECT_TRUE(otherProcess.Acquire(0));
}

TEST_F(NamedLockTest, TimedWaitEndsUnderARecordingSleeper) {
  NamedLock holder(L"Global\\Busy");
  ASSERT_TRUE(holder.Acquire(0));
  uint64_t slept = 0;
  platform::SetSleeper([&](uint64_t ms) { slept += ms; });
  NamedLock waiter(L"Global\\Busy");
  EXPECT_FALSE(waiter.Acquire(5000));
  // Cleared before the test ends, because the lambda refers to the local slept.
  platform::SetSleeper(nullptr);
  // The total must equal the timeout: a last step that overshot would give more than 5000.
  EXPECT_EQ(slept, 5000u);
}

}  // namespace
