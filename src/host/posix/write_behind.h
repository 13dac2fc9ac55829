#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/buffered_console.h"
#include "host/dos_path.h"
#include "host/posix/standard_streams.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The run's output done behind it, on a thread of its own, in the order it was asked for: the
// index files' full buffers written out, their position set, their closing and replacement,
// and standard output. The indexing thread goes on with the next messages meanwhile.
//
// A failure is told at its place in that order: the console shows what was printed before the
// operation that failed and nothing after it, then the failure line, exactly as a run that
// writes as it goes would show it. The writer stops there and the indexing thread tells it,
// the next time it asks anything of the writer: only that thread makes temporary files, so
// none is made after the run's have been removed. A failure the indexing thread meets itself
// is handed here too, and told once everything asked for before it is done.
class WriteBehind {
 public:
  // What a file operation is, for the one who carries it out.
  enum class Kind { kWrite, kSeek, kClose };

  // Carries out the file operations, on the writer's thread. A failure there goes to the
  // console as any other; the console tells it in the writer's order (see OnWriterThread).
  class Files {
   public:
    virtual void Carry(Kind kind, void* file, const char* bytes, std::size_t count,
                       std::uint32_t offset) = 0;

   protected:
    ~Files() = default;
  };

  explicit WriteBehind(SystemCalls& calls);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Off until Begin: everything is done at once where it is asked for. Begin starts the thread;
  // false, and still off, when it cannot be started.
  bool Begin(Files& files);
  bool IsOn() const { return on_; }
  bool OnWriterThread() const { return on_ && std::this_thread::get_id() == thread_.get_id(); }

  // Queues a file operation on a file in the directory (`device`, `inode`); `done` (when
  // given) is cleared once it has been carried out, and until then the bytes stay as they are.
  void Queue(Kind kind, void* file, const char* bytes, std::size_t count, std::uint32_t offset,
             std::atomic<bool>* done, dev_t device, ino_t inode);
  // Waits until no file of the directory (`device`, `inode`) is still to be closed, so that
  // what looks at the directory next sees its index files replaced.
  void Settle(dev_t device, ino_t inode);
  // Queues bytes for standard output, copied; `show` writes them out at once (a terminal).
  void QueueConsole(const char* bytes, std::size_t count, bool show);
  // Waits until `flag` is clear.
  void AwaitClear(const std::atomic<bool>& flag);
  // Waits until everything queued is done.
  void Drain();

  // The failure the indexing thread met, told after everything queued before it; never returns.
  [[noreturn]] void FailInOrder(TextView label, TextView dosPath, int dosCode, TextView verb,
                                TextView hostPath, TextView reason);
  // The failure of an operation being carried out, on the writer's thread only: the writer
  // stops, and the indexing thread tells it.
  [[noreturn]] void FailHere(TextView label, TextView dosPath, int dosCode, TextView verb,
                             TextView hostPath, TextView reason);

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

  enum class OpKind { kFile, kConsole, kStop };
  struct Op {
    OpKind kind;
    Kind fileKind;
    void* file;
    const char* bytes;
    std::size_t count;
    std::uint32_t offset;
    std::atomic<bool>* done;
    std::size_t consoleStart;  // kConsole: where its bytes begin in consoleBytes_
    bool show;
    dev_t device;  // kFile: of the file's directory
    ino_t inode;
  };
  static constexpr std::size_t kOps = 64;
  static constexpr std::size_t kConsoleBytes = 65536;

  void Push(const Op& op);
  // Waits on `lock` for a change, or tells the writer's failure.
  void AwaitChange(std::unique_lock<std::mutex>& lock);
  // Ends the run with the failure the writer stopped at; on the indexing thread.
  [[noreturn]] void TellFailure();
  struct Failure;
  // Stops the writer at `failure`, for the indexing thread to tell; on the writer's thread.
  [[noreturn]] void StopAt(const Failure& failure);
  void Run();
  void Carry(const Op& op);
  void WakeWriter();

  SystemCalls& calls_;
  Files* files_ = nullptr;
  bool on_ = false;
  std::thread thread_;
  Output output_;

  std::mutex mutex_;
  std::condition_variable changed_;  // ops queued, or ops done
  Op ops_[kOps];
  std::uint64_t queued_ = 0;    // guarded by mutex_
  std::uint64_t taken_ = 0;     // guarded by mutex_
  std::uint64_t finished_ = 0;  // guarded by mutex_
  bool writerSleeps_ = false;   // guarded by mutex_
  bool failed_ = false;         // guarded by mutex_: the writer stopped at failure_
  bool someoneWaits_ = false;   // guarded by mutex_
  // Console bytes in a ring: the indexing thread puts them at consoleEnd_, the writer takes
  // them in op order. Both positions count over the whole run.
  char consoleBytes_[kConsoleBytes];
  std::uint64_t consoleEnd_ = 0;    // guarded by mutex_
  std::uint64_t consoleTaken_ = 0;  // guarded by mutex_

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
  Failure writerFailure_;
  Failure handedFailure_;
  const Failure* failure_ = nullptr;  // guarded by mutex_: the one to tell, once failed_
};

}  // namespace wrnidx
