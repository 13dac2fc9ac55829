#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "host/buffered_console.h"
#include "host/dos_path.h"
#include "host/posix/file_operation.h"
#include "host/posix/releaser.h"
#include "host/posix/standard_streams.h"
#include "host/posix/system_calls.h"
#include "host/thread_annotations.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The run's output done behind it, on a thread of its own, in the order it was asked for: the
// index files' operations (FileOperation: their full buffers written out, their position set,
// their closing and their putting in place) and standard output. The indexing thread goes on
// with the next messages meanwhile. The plain shape: one mutex, one condition for every change,
// a queue of operations as data.
//
// A failure is told at its place in that order: the console shows what was printed before the
// operation that failed and nothing after it, then the failure line, exactly as a run that
// writes as it goes would show it. The writer stops there and the indexing thread tells it,
// the next time it asks anything of the writer: only that thread makes temporary files, so
// none is made after the run's have been removed. A failure the indexing thread meets itself
// is handed here too (TellInOrder), and told once everything asked for before it is done.
//
// Off until Begin, it is standard output written at once, and asks of the file operations
// nothing at all: the file table carries them out itself.
class WriteBehind final : public ConsoleSink {
 public:
  // The old index files its exchanges leave held go to `releaser`.
  WriteBehind(SystemCalls& calls, Releaser& releaser);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts the thread; false, and still off, when it cannot be started.
  bool Begin();
  // Written by the indexing thread in Begin only, before anything is queued; read by it.
  bool IsOn() const { return on_; }

  // Queues an operation on a file in the directory (`device`, `inode`); `done` (when given) is
  // cleared once it has been carried out, and until then what the operation names (its bytes,
  // its names) stays as it is.
  void Queue(const FileOperation& op, std::atomic<bool>* done, dev_t device, ino_t inode);
  // Waits until no file of the directory (`device`, `inode`) is still to be put in place, so
  // that what looks at the directory next sees its index files replaced.
  void Settle(dev_t device, ino_t inode);
  // Waits until `flag` is clear.
  void AwaitClear(const std::atomic<bool>& flag);
  // Waits until everything queued is done.
  void Drain();

  // The console's sink: its bytes are copied and written behind the run once the writer is on.
  bool Behind() const override { return on_; }
  void Put(const char* bytes, std::size_t count, bool show) override;
  void ShowAll() override;
  void TellInOrder(TextView label, TextView dosPath, int dosCode, TextView verb, TextView hostPath,
                   TextView reason) override;

 private:
  // Standard output as the writer writes it, in pieces as the console would, and the line it
  // ends a failure on.
  class Output final : public BufferedConsole {
   public:
    explicit Output(SystemCalls& calls) : BufferedConsole(false, false), calls_(calls) {}
    using BufferedConsole::PrintFailureLine;

   private:
    void WriteOut(const char* bytes, std::size_t count) override;
    void WriteError(const char* bytes, std::size_t count) override;
    SystemCalls& calls_;
  };

  enum class OpKind : std::uint8_t { kFile, kConsole, kStop };
  struct Op {
    OpKind kind = OpKind::kStop;
    FileOperation file;                 // kFile
    std::atomic<bool>* done = nullptr;  // kFile
    dev_t device = 0;                   // kFile: of the file's directory
    ino_t inode = 0;
    std::uint64_t consoleStart = 0;  // kConsole: where its bytes begin in consoleBytes_
    std::size_t consoleCount = 0;
    bool show = false;
  };
  static constexpr std::size_t kOps = 64;
  static constexpr std::size_t kConsoleBytes = 65536;

  // A failure to tell: the one the writer met, or the one the indexing thread handed over.
  struct Failure {
    BoundedText<64> label;
    BoundedText<kDosPathCapacity> dosPath;
    int dosCode = 0;
    BoundedText<64> verb;
    BoundedText<kCurrentPathCapacity + kHostPathCapacity> hostPath;
    BoundedText<256> reason;
    void Set(TextView label, TextView dosPath, int dosCode, TextView verb, TextView hostPath,
             TextView reason);
  };

  void Push(const Op& op) EXCLUDES(mutex_);
  void QueueConsole(const char* bytes, std::size_t count, bool show) EXCLUDES(mutex_);
  // Waits on `lock` for a change, or tells the writer's failure.
  void AwaitChange(MutexLock& lock) REQUIRES(mutex_);
  // Ends the run with `failure`; on the indexing thread, with nothing left for the writer to do.
  [[noreturn]] void Tell(const Failure& failure);
  void Run() EXCLUDES(mutex_);
  // Carries out `op`; false, with writerFailure_ set, when it failed.
  bool Carry(const Op& op);

  SystemCalls& calls_;
  // The old index files an exchange leaves held, let go of behind the writer.
  Releaser& releaser_;
  bool on_ = false;     // see IsOn
  std::thread thread_;  // the indexing thread's
  // Used by the writer's thread while it is on, by the indexing thread once the writer has
  // failed or is done.
  Output output_;

  Mutex mutex_;
  CondVar changed_;  // ops queued, or ops done, or the writer failed
  Op ops_[kOps] GUARDED_BY(mutex_);
  std::uint64_t queued_ GUARDED_BY(mutex_) = 0;
  std::uint64_t taken_ GUARDED_BY(mutex_) = 0;
  std::uint64_t finished_ GUARDED_BY(mutex_) = 0;
  bool failed_ GUARDED_BY(mutex_) = false;  // the writer stopped at writerFailure_
  // Console bytes in a ring: the indexing thread copies them in at consoleEnd_, outside the
  // lock, where the writer has taken what stood there before (consoleTaken_); the writer
  // prints them from where they lie while their op is being carried out. Both positions count
  // over the whole run.
  char consoleBytes_[kConsoleBytes];
  std::uint64_t consoleEnd_ GUARDED_BY(mutex_) = 0;
  std::uint64_t consoleTaken_ GUARDED_BY(mutex_) = 0;

  // Written by the writer's thread before it sets failed_; read by the indexing thread after
  // it has seen failed_.
  Failure writerFailure_;
  // The indexing thread's own.
  Failure handedFailure_;
};

}  // namespace wrnidx
