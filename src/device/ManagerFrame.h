// What every category manager shares, written once: construction from the device (backup roots, iOS
// major, registry, worker), the loaded-once load skeleton with its stop flag, the load task, item by
// index and the shared count slots; on the erasing side the lazily made worker, the wipe and delete
// tasks, the vacuum, the wipe work with its codes and registration, the two delete statement forms,
// the lookup of a database by its fixed file id, and the recovery of deleted rows through Deepsift with
// the decoding of their cells. A manager derives from its interface first and CManagerFrame second;
// its own file holds only its category.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Common/SqliteChange.h"
#include "Common/SqliteRead.h"
#include "device/FrameDatabase.h"
#include "device/FrameErase.h"
#include "device/FrameLog.h"
#include "device/FrameRecovery.h"
#include "ravelbox/AsynTask.h"
#include "ravelbox/ITask.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;
class CCallBack;

// When a manager takes its first backup root and iOS major from the device: when it is made (most
// managers), or later, by calling TakeOrigin itself (the location manager at its first load; the media
// and QQ managers keep no roots of the frame's and read the backup folder when they load).
enum class FrameOrigin { AtConstruction, Later };

// What a load answers and where it tests the stop flag: the skeleton's by default. Loads whose Part
// gives other answers (notes: -1 when already loaded, 0 otherwise) or no stop test of their own
// (voice memos, notes) say so here. `unreadable` is answered when a reader met a database that is
// there but could not be read, whatever else was read (what was read stays): -1, or -2 where -1
// already means something else.
struct LoadAnswers {
    bool stopTestFirst = true;
    bool stopBetweenRoots = true;
    int stopped = 0;
    int alreadyLoaded = 0;
    int ran = 1;
    int unreadable = -1;
};

class CManagerFrame {
public:
    // Steps of every constructor: defaults, then roots and iOS major from the device's host (or from the
    // version text without a device), then registry and worker when given. With FrameOrigin::Later the
    // roots stay empty and the iOS major 9 until TakeOrigin.
    CManagerFrame(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, const std::string& version,
                  FrameOrigin origin = FrameOrigin::AtConstruction);
    // Stops and frees a worker the manager made for itself; the device's worker is the device's.
    ~CManagerFrame();
    CManagerFrame(const CManagerFrame&) = delete;
    CManagerFrame& operator=(const CManagerFrame&) = delete;

    // The construction's reading of roots and iOS major, for a manager made with FrameOrigin::Later:
    // appends the host's first root and sets the major (from the version text without a device).
    void TakeOrigin();

    // iOS 7 to 9 keep the flat layout; every other value reads as iOS 10 and later.
    bool FlatReaders() const { return iosMajor >= 7 && iosMajor <= 9; }

    // The shared AddBackupFolder: appends the folder, untested and duplicates kept; 0. A manager's
    // interface slot forwards here.
    int AddBackupFolder(std::wstring folder) {
        backupRoots.push_back(std::move(folder));
        return 0;
    }

    // ---- Loading ----
    struct LoadTexts {
        LogPlace place;
        const char* entry;  // logged after the stop test
        const char* exit;
    };
    // The load skeleton: `stopped` when stopped on entry, `alreadyLoaded` when loaded before, else runs
    // readRoot(root, flat) for each root counted once (while not stopped), each record the readers keep
    // with KeepRoot taking that root's number; an exception ends the loop; `ran`, or `unreadable` when the
    // readers noted an unreadable database in loadTally.
    int RunLoad(const LoadTexts& texts, const std::function<void(const std::wstring& root, bool flat)>& readRoot,
                const LoadAnswers& answers = LoadAnswers());
    // The answer for the tally of a load that leaves the skeleton: ran, or unreadable.
    int LoadAnswer(int ran, int unreadable) const { return loadTally.unreadable() > 0 ? unreadable : ran; }

    // The root a record was read from (the one being read now); deletes leave out records of another root.
    void KeepRoot(const void* record) { recordRoots.Keep(record, currentRoot); }

    // ---- Finding a database ----
    // By fixed file id. The flat readers: root/id, then root/xx/id (after logging notFile); with mddata, a
    // file below one byte is replaced by the ".mddata" file beside it. The iOS 10 readers: root/xx/id with
    // a device and no registry, else root/id, then the other layout. The log the backup indexes for the
    // database comes with it. False when none is there.
    bool FindDatabase(const std::wstring& root, const std::string& fileId, bool mddata, FoundDatabase& found,
                      const LogPlace& place, const char* notFile) const;
    // By domain and relative path: the file id is their digest; the log is the one indexed for that path.
    bool FindDatabaseByPath(const std::wstring& root, const std::string& domain, const std::string& relativePath,
                            bool mddata, FoundDatabase& found, const LogPlace& place, const char* notFile) const;
    // A search by how a relative path ends ("/kik.sqlite") over the device's index, the last match winning;
    // cached in found (see EndingSearch.h).
    bool FindDatabaseEnding(const std::string& ending, FoundDatabase& found) const;

    // A database a reader found, opened through the read opener (nothing is written beside it, its log
    // read with it) and confined to the root it was found under; the opener's code.
    static int OpenFoundDatabase(const FoundDatabase& found, const std::wstring& root, ReadDb& db) {
        return OpenFound(found, root, db);
    }

    // ---- Erasing ----
    // The manager's worker: the device's, or one made on the first request and kept for the manager's life.
    CTaskWorker* EnsureWorker();
    // Stops and frees a worker the manager made (a running task finishes first, waiting ones are not
    // run); a manager's Release calls it before its own members go. The device's worker is left alone.
    void StopOwnWorker();
    // root + "/" + id in the first root, vacuumed (VacuumAt): 0 when VACUUM succeeded, -1 otherwise (no
    // root, no file, a link, failed open or statement). afterClose is logged once the database is closed,
    // when given.
    int VacuumDatabase(const std::string& fileId, const LogPlace& place, const char* afterClose);
    // The same for a database the manager found by a search: the path must lie in the first root.
    int VacuumDatabaseAt(const std::wstring& path, const LogPlace& place, const char* afterClose);
    // The flat path root + "/" + id of the first root; empty without a root.
    std::wstring FlatDatabasePath(const std::string& fileId) const;

    struct WipeWork {
        LogPlace place;
        const char* begin;
        const char* end;
        int doneCode;
        int failedCode;
        std::function<int()> vacuum;                // 0 on success
        bool (ConfigureTool::*registration)() = nullptr;  // run in write-back mode after a vacuum
    };
    // Begin text, vacuum, then in write-back mode the registration and the pending removals, the code to
    // the callback, end text; 0 or -1. A failed vacuum drops the pending removals.
    int RunWipeWork(CCallBack* callback, const WipeWork& work);

    // One delete request's changes to a database it changes (the flat file of the first root): opened for
    // change (never created), the statements in one transaction, committed. True when committed; a
    // failed open, BEGIN, statement or COMMIT rolls everything back, is logged at place with its reason,
    // and drops the pending removals. The caller then finishes: FinishErase, or its wipe work.
    bool RunDeleteTransaction(const std::wstring& path, const LogPlace& place,
                              const std::function<void(ChangeTransaction&)>& statements);
    // The end of an erasing request that needs no vacuum: on success the registration (write-back mode)
    // and the pending removals, then the done code; on failure the removals dropped and the failed code.
    // 0 or -1.
    int FinishErase(CCallBack* callback, bool succeeded, const ErasingCodes& codes,
                    bool (ConfigureTool::*registration)(), const LogPlace& place);

    IDevice* device = nullptr;
    ConfigureTool* registry = nullptr;  // null: read only
    CTaskWorker* worker = nullptr;
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;
    std::atomic<bool> loaded{false};
    std::atomic<bool> stop{false};
    LoadTally loadTally;            // what the readers of the load met
    size_t currentRoot = 0;         // the root being read
    RecordRoots recordRoots;        // the root of each record kept with KeepRoot
    PendingRemovals pendingRemovals;  // files a committed delete owes the registry

private:
    std::string version_;
    bool ownsWorker_ = false;
};

// ---- The shared slots -----------------------------------------------------------------------------------

template <class List>
int CountOf(const List& list) {
    return static_cast<int>(list.size());
}

// The entry at index, or null outside 0 to count-1; refusal (when given) is logged on a refused index.
template <class Entry>
Entry* EntryAt(const std::vector<Entry*>& list, int index, const LogPlace* place = nullptr,
               const char* refusal = nullptr) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        if (place && refusal) FrameLog(*place, __LINE__, refusal);
        return nullptr;
    }
    return list[static_cast<size_t>(index)];
}

// The messages of every thread, a released (null) thread counting 0.
template <class Thread>
int MessageCountOf(const std::vector<Thread*>& threads) {
    int total = 0;
    for (Thread* thread : threads)
        if (thread) total += thread->GetCount();
    return total;
}

// The slot of a category that deletes no selected records: frees the vector, makes no task.
template <class Record>
CAsynTask* DeleteSeletedRecordStub(std::vector<Record*> selection, CCallBack*) {
    std::vector<Record*>().swap(selection);
    return nullptr;
}

// ---- Tasks ----------------------------------------------------------------------------------------------

struct TaskTexts {
    LogPlace place;
    const char* dowork;
    const char* stopwork;
};

// A load task: Dowork logs, clears the stop flag and runs the load; it answers 0, or -1 when the load met a
// database that is there but could not be read (so a host running the task learns it). StopWork logs and
// sets the flag. Nothing for a null manager.
template <class Manager>
class CFrameLoadTaskBase : public ITask {
public:
    CFrameLoadTaskBase(Manager* manager, const TaskTexts& texts) : manager(manager), texts_(texts) {}
    int Dowork() override {
        if (!manager) return 0;
        FrameLog(texts_.place, __LINE__, texts_.dowork);
        CManagerFrame* frame = static_cast<CManagerFrame*>(manager);
        frame->stop = false;
        RunLoad();
        return frame->loadTally.unreadable() > 0 ? -1 : 0;
    }
    void StopWork() override {
        if (!manager) return;
        FrameLog(texts_.place, __LINE__, texts_.stopwork);
        static_cast<CManagerFrame*>(manager)->stop = true;
    }

    Manager* manager;

protected:
    virtual void RunLoad() = 0;

private:
    TaskTexts texts_;
};

template <class Manager, int (Manager::*Load)()>
class CFrameLoadTask : public CFrameLoadTaskBase<Manager> {
public:
    using CFrameLoadTaskBase<Manager>::CFrameLoadTaskBase;

protected:
    void RunLoad() override { (this->manager->*Load)(); }
};

// A load task over a load that takes the host's callback (the chat managers' LoadSms): run from the task,
// the load gets none.
template <class Manager, int (Manager::*Load)(CCallBack*)>
class CFrameCallbackLoadTask : public CFrameLoadTaskBase<Manager> {
public:
    using CFrameLoadTaskBase<Manager>::CFrameLoadTaskBase;

protected:
    void RunLoad() override { (this->manager->*Load)(nullptr); }
};

// A load task that hands the int it was made with to the manager's load (the location manager's slot 0
// keeps its argument for slot 5).
template <class Manager, int (Manager::*Load)(int)>
class CFrameArgLoadTask : public CFrameLoadTaskBase<Manager> {
public:
    CFrameArgLoadTask(Manager* manager, const TaskTexts& texts, int argument)
        : CFrameLoadTaskBase<Manager>(manager, texts), argument(argument) {}

    int argument;

protected:
    void RunLoad() override { (this->manager->*Load)(argument); }
};

// A wipe task: Execute runs the manager's work on the worker thread; 0 whatever the work returned.
template <class Manager, int (Manager::*Work)(CCallBack*)>
class CFrameWorkTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override {
        if (manager) (static_cast<Manager*>(manager)->*Work)(callback);
        return 0;
    }
};

// A delete task keeps its own copy of the selection and hands it to the manager just before the work,
// so a later request cannot change what an earlier queued one deletes.
template <class Manager, class Record, std::vector<Record*> Manager::*Selection, int (Manager::*Work)(CCallBack*)>
class CFrameDeleteTask : public CAsynTask {
public:
    CFrameDeleteTask(CCallBack* callback, void* manager, CTaskWorker* worker, std::vector<Record*> selection)
        : CAsynTask(callback, manager, worker), selection(std::move(selection)) {}
    int Execute() override {
        if (!manager) return 0;
        Manager* owner = static_cast<Manager*>(manager);
        owner->*Selection = selection;
        (owner->*Work)(callback);
        return 0;
    }

    std::vector<Record*> selection;
};

// Task creation: log (when text is given), make the worker when there is none, make the task.
template <class Task, class Manager>
CAsynTask* MakeWipeTask(Manager* manager, CCallBack* callback, const LogPlace& place, const char* text) {
    if (text) FrameLog(place, __LINE__, text);
    CTaskWorker* worker = static_cast<CManagerFrame*>(manager)->EnsureWorker();
    return new (std::nothrow) Task(callback, manager, worker);
}

template <class Task, class Manager, class Record>
CAsynTask* MakeDeleteTask(Manager* manager, std::vector<Record*>& kept, std::vector<Record*> selection,
                          CCallBack* callback, const LogPlace& place, const char* text) {
    if (text) FrameLog(place, __LINE__, text);
    CTaskWorker* worker = static_cast<CManagerFrame*>(manager)->EnsureWorker();
    kept = selection;
    return new (std::nothrow) Task(callback, manager, worker, std::move(selection));
}
