// The worker thread: tasks queued by Dowork run one at a time in order on the worker's thread, and
// stopping a worker lets a running task finish and runs nothing further.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Common/TaskWorker.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stand-in manager whose work operation records what ran, when and on which thread.
class FakeManager {
public:
    struct Run {
        int id;
        Clock::time_point start, end;
        std::thread::id thread;
    };

    void Work(int id, CCallBack* callback, const std::function<void()>& body) {
        Run run{id, Clock::now(), {}, std::this_thread::get_id()};
        if (body) body();
        run.end = Clock::now();
        if (callback) callback->OnStateChange(50, id, 0, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back(run);
        cv_.notify_all();
    }

    bool WaitForRuns(size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return runs_.size() >= n; });
    }

    std::vector<Run> Runs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Run> runs_;
};

class FakeTask : public CAsynTask {
public:
    FakeTask(CCallBack* cb, FakeManager* m, CTaskWorker* w, int id, std::function<void()> body = {})
        : CAsynTask(cb, m, w), id_(id), body_(std::move(body)) {}
    int Execute() override {
        if (manager) static_cast<FakeManager*>(manager)->Work(id_, callback, body_);
        return 0;
    }

private:
    int id_;
    std::function<void()> body_;
};

class RecordingCallBack : public CCallBack {
public:
    int OnStateChange(int code, int64_t current, int64_t, int) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({code, current});
        return 0;
    }
    std::mutex mutex;
    std::vector<std::pair<int, int64_t>> seen;
};

// A one-shot gate a test opens to let a blocked task go on.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace

TEST(TaskWorker, RunsQueuedTasksInOrderOneAtATimeOnItsThread) {
    FakeManager manager;
    RecordingCallBack callback;
    CTaskWorker* worker = new CTaskWorker;
    ASSERT_NE(worker->threadHandle, nullptr);
    ASSERT_NE(worker->queue, nullptr);
    std::vector<std::unique_ptr<FakeTask>> tasks;
    for (int id = 0; id < 4; ++id) {
        tasks.emplace_back(new FakeTask(&callback, &manager, worker, id, [] { std::this_thread::sleep_for(20ms); }));
    }
    for (auto& task : tasks) {
        EXPECT_EQ(task->Dowork(), 1);
        task->StopWork();  // no effect: the task still runs
    }
    ASSERT_TRUE(manager.WaitForRuns(4));

    // A task queued after the worker went idle is taken within a poll period or so.
    FakeTask late(&callback, &manager, worker, 4);
    Clock::time_point queued = Clock::now();
    EXPECT_EQ(late.Dowork(), 1);
    ASSERT_TRUE(manager.WaitForRuns(5));
    CTaskWorker::Stop(worker);

    std::vector<FakeManager::Run> runs = manager.Runs();
    ASSERT_EQ(runs.size(), 5u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].id, static_cast<int>(i));
        EXPECT_NE(runs[i].thread, std::this_thread::get_id());
        EXPECT_EQ(runs[i].thread, runs[0].thread);
        if (i > 0) {
            EXPECT_LE(runs[i - 1].end, runs[i].start) << "tasks overlapped";
        }
    }
    EXPECT_LT(runs[4].start - queued, 2s);
    EXPECT_EQ(callback.seen.size(), 5u);
    EXPECT_EQ(callback.seen[2], std::make_pair(50, int64_t{2}));
}

TEST(TaskWorker, DoworkWithoutWorkerOrManagerRunsNothing) {
    FakeManager manager;
    FakeTask orphan(nullptr, &manager, nullptr, 1);
    EXPECT_EQ(orphan.Dowork(), 0);

    CTaskWorker* worker = new CTaskWorker;
    FakeTask noManager(nullptr, nullptr, worker, 2);
    EXPECT_EQ(noManager.Dowork(), 1);  // runs, and does nothing without a manager
    FakeTask marker(nullptr, &manager, worker, 3);
    EXPECT_EQ(marker.Dowork(), 1);
    ASSERT_TRUE(manager.WaitForRuns(1));
    CTaskWorker::Stop(worker);

    CAsynTask base(nullptr, &manager, nullptr);
    EXPECT_EQ(base.Execute(), 0);
    ASSERT_EQ(manager.Runs().size(), 1u);
    EXPECT_EQ(manager.Runs()[0].id, 3);
}

TEST(TaskWorker, StopDuringATaskWaitsForItAndRunsNoFurtherTask) {
    FakeManager manager;
    Gate started, release;
    CTaskWorker* worker = new CTaskWorker;
    FakeTask first(nullptr, &manager, worker, 1, [&] {
        started.Open();
        release.Wait();
    });
    FakeTask second(nullptr, &manager, worker, 2);
    ASSERT_EQ(first.Dowork(), 1);
    ASSERT_EQ(second.Dowork(), 1);
    ASSERT_TRUE(started.Wait());

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        CTaskWorker::Stop(worker);
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped.load()) << "Stop returned while a task was running";
    release.Open();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    std::vector<FakeManager::Run> runs = manager.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, 1);
}

TEST(TaskWorker, StopOfAnIdleWorkerReturnsPromptly) {
    for (int i = 0; i < 5; ++i) {
        CTaskWorker* worker = new CTaskWorker;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * i));
        Clock::time_point begin = Clock::now();
        CTaskWorker::Stop(worker);
        EXPECT_LT(Clock::now() - begin, 1s);
    }
    CTaskWorker::Stop(nullptr);  // ignored
}

TEST(TaskWorker, StopFromInsideATaskDoesNotWaitForItself) {
    FakeManager manager;
    CTaskWorker* worker = new CTaskWorker;
    int lateResult = -1;
    FakeTask* late = new FakeTask(nullptr, &manager, worker, 3);
    FakeTask stopper(nullptr, &manager, worker, 1, [&] {
        CTaskWorker::Stop(worker);        // must not block on its own thread
        lateResult = late->Dowork();      // a stopping worker takes nothing more
    });
    FakeTask queuedBehind(nullptr, &manager, worker, 2);
    ASSERT_EQ(stopper.Dowork(), 1);
    ASSERT_EQ(queuedBehind.Dowork(), 1);
    ASSERT_TRUE(manager.WaitForRuns(1));
    std::this_thread::sleep_for(100ms);  // the worker ends and frees itself
    EXPECT_EQ(lateResult, 0);
    ASSERT_EQ(manager.Runs().size(), 1u);
    delete late;
}

TEST(TaskWorker, SeparateWorkersRunAtTheSameTimeAndAFailingTaskDoesNotEndTheWorker) {
    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe(dir.path());  // the failure is logged beside the "executable"
    FakeManager manager;
    Gate aStarted, bStarted;
    bool aSawB = false, bSawA = false;
    CTaskWorker* a = new CTaskWorker;
    CTaskWorker* b = new CTaskWorker;
    FakeTask taskA(nullptr, &manager, a, 1, [&] { aStarted.Open(); aSawB = bStarted.Wait(); });
    FakeTask taskB(nullptr, &manager, b, 2, [&] { bStarted.Open(); bSawA = aStarted.Wait(); });
    FakeTask thrower(nullptr, &manager, a, 3, [] { throw std::runtime_error("boom"); });
    FakeTask after(nullptr, &manager, a, 4);
    ASSERT_EQ(taskA.Dowork(), 1);
    ASSERT_EQ(taskB.Dowork(), 1);
    ASSERT_EQ(thrower.Dowork(), 1);
    ASSERT_EQ(after.Dowork(), 1);
    ASSERT_TRUE(manager.WaitForRuns(3));
    CTaskWorker::Stop(a);
    CTaskWorker::Stop(b);
    EXPECT_TRUE(aSawB);
    EXPECT_TRUE(bSawA);
    std::vector<FakeManager::Run> runs = manager.Runs();
    ASSERT_EQ(runs.size(), 3u);
    // Worker b may record its run last; what matters is that worker a went on after the throw.
    std::vector<int> onA;
    for (const FakeManager::Run& run : runs) {
        if (run.id != 2) onA.push_back(run.id);
    }
    EXPECT_EQ(onA, (std::vector<int>{1, 4}));
}
