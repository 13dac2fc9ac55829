#pragma once

// What the read-ahead keeps of one file, and what a host's loader of it does.

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "host/met_ahead.h"

namespace wrnidx {

// A file the read-ahead holds open: a POSIX descriptor, or a Windows handle's value. A handle
// fits in it, and the value that means no handle is this one.
using LoadedFile = std::intptr_t;
inline constexpr LoadedFile kNoFile = -1;

// How many files the read-ahead may hold read ahead at once, in slots 0 to kReadAheadSlots - 1.
inline constexpr std::size_t kReadAheadSlots = 64;

// What loading a slot found.
enum class LoadOutcome {
  kPending,
  kRead,        // opened; `file`, the bytes read, and what the read met where it failed; or the
                // job ran (`jobRan`), and what a read it asked for, else the close after it, met
  kEmpty,       // an empty regular file (not held open)
  kGone,        // vanished since the directory was read
  kPassedOver,  // not a plain file after all: a directory, FIFO, device or dangling link
  kOpenFailed,  // the open met a failure; the file is there and not empty
  kStatFailed,  // looking at the entry met a failure
  kNotClosed,   // found empty or no plain file, and closing it met a failure
  kDeferred,    // not loaded: the files the read-ahead may hold are all held; the indexing
                // thread loads it itself when it reaches it
  kUnfinished,  // read and closed by a job that could not keep all it found: whoever wants
                // the file opens it afresh
};

// One file read ahead: its name as the caller is given it, and what loading it found.
//
// A slot is one thread's at a time, handed over through the read-ahead's mutex (ReadAhead says
// when): the name, tag and job are written by the indexing thread when it queues the
// name, and only read after; what loading found, from `outcome` on, is written by the thread
// that loads it (a worker, or the indexing thread for the slot it reaches) and read by the
// indexing thread once the load is marked done.
struct ReadAheadSlot {
  static constexpr std::size_t kNameCapacity = kEntryNameCapacity + 1;

  char name[kNameCapacity];
  std::size_t nameLength;
  std::uint64_t tag;  // the search that queued it
  FileJob* job;
  LoadOutcome outcome;
  // Opened by the loading thread; closed by it after the job, or by the indexing thread once
  // it releases the slot (or retired for a worker to close), or taken over by the file table
  // while the indexing thread holds the slot (then kNoFile here). kNoFile with kRead: a worker
  // whose descriptor table is its own closed it after its first read failed (`met`).
  LoadedFile file = kNoFile;
  MetAhead met;
  bool jobRan;
  bool atEnd;  // the read gave less than a buffer: the file ends there
  std::size_t length;
  // A file the indexing thread is done with, set by it while it holds the slot; closed by the
  // thread of the slot's next load, which owns the slot from its claim, or at the read-ahead's
  // end.
  LoadedFile retired = kNoFile;
  char bytes[kFileBufferSize];
};

// Whether `dosPath` is the `directoryLength` bytes of `directory`, a backslash and the slot's
// name, byte for byte.
bool NamesSlotFile(TextView dosPath, const char* directory, std::size_t directoryLength,
                   const ReadAheadSlot& slot);

// The host's part of the read-ahead: how the file of a slot is opened and first read, read on
// and closed. Called on any thread, for one slot at a time; the host keeps what it queued of
// each slot besides its name (the directory, ...) by the slot's index.
// - Load(index, slot) opens the file of slot `index` and reads its first buffer into
//   `slot.bytes`: the outcome, and with kRead the open `file`, `length`, `atEnd` and what a
//   failed read met (`met`); else what the look or open met where it failed. A file it finds
//   empty or no plain file is closed again, and a failure of that close is kNotClosed.
// - Read(file, bytes, got, error) reads the next bytes of `file` into `bytes`, a whole buffer's
//   room: true with `got` (0 at the end), or false with `error`.
// - Close(file) closes it: 0, or the error of a close that failed.
// - kTimesLoads: whether a load is worth timing, to tell reads from a disk from reads from
//   memory; where reading the clock is a system call of its own, loads are not timed and the
//   read-ahead keeps to the few workers that reading from memory wants.
// - StartingWorker() and StartedWorker() come around the start of each worker thread, which
//   takes what the host's threads must.
// - ChooseWorkerTables(), before the first worker starts, decides WorkersOwnTables(): whether
//   each worker may open and close its files in a descriptor table (or handle table) of its
//   own, which EnterWorker() and LeaveWorker() take and give up on the worker's thread, first
//   and last (on the threads of the workers that load from the page cache; the others keep
//   the process's). Then no file another thread opened is retired to a worker, and a worker
//   whose table is its own (FilesStayOnThisThread()) leaves none of its files open to another.
template <typename Loader>
concept SlotLoader = requires(Loader& loader, int index, ReadAheadSlot& slot, LoadedFile file,
                              char* bytes, std::size_t& got, int& error) {
  loader.Load(index, slot);
  { loader.Read(file, bytes, got, error) } -> std::same_as<bool>;
  { loader.Close(file) } -> std::same_as<int>;
  { Loader::kTimesLoads } -> std::convertible_to<bool>;
  loader.StartingWorker();
  loader.StartedWorker();
  loader.ChooseWorkerTables();
  { loader.WorkersOwnTables() } -> std::same_as<bool>;
  loader.EnterWorker();
  loader.LeaveWorker();
  { loader.FilesStayOnThisThread() } -> std::same_as<bool>;
};

}  // namespace wrnidx
