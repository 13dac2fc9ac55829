#include "host/posix/write_behind.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "host/failure_message.h"
#include "host/posix/retry.h"
#include "host/posix/temp_files.h"

namespace wrnidx {

void WriteBehind::Output::WriteOut(const char* bytes, std::size_t count) {
  WriteAllTo(calls_, STDOUT_FILENO, bytes, count);
}

void WriteBehind::Output::WriteError(const char* bytes, std::size_t count) {
  WriteAllTo(calls_, STDERR_FILENO, bytes, count);
}

WriteBehind::WriteBehind(SystemCalls& calls) : calls_(calls), output_(calls) {}

WriteBehind::~WriteBehind() {
  if (!on_) {
    return;
  }
  Push({OpKind::kStop, Kind::kWrite, nullptr, nullptr, 0, 0, nullptr, 0, false, 0, 0});
  thread_.join();
}

bool WriteBehind::Begin(Files& files) {
  files_ = &files;
  // The writer takes none of the signals that end a run: the indexing thread's handler
  // removes the temporary files.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    thread_ = std::thread([this] { Run(); });
    on_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: everything is done where it is asked for, as without workers.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return on_;
}

void WriteBehind::WakeWriter() {
  if (writerSleeps_) {
    changed_.notify_all();
  }
}

void WriteBehind::AwaitChange(std::unique_lock<std::mutex>& lock) {
  if (failed_) {
    lock.unlock();
    TellFailure();
  }
  someoneWaits_ = true;
  WakeWriter();
  changed_.wait(lock);
  if (failed_) {
    lock.unlock();
    TellFailure();
  }
}

void WriteBehind::Push(const Op& op) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (queued_ - finished_ == kOps || failed_) {
    AwaitChange(lock);
  }
  ops_[queued_ % kOps] = op;
  ++queued_;
  WakeWriter();
}

void WriteBehind::Queue(Kind kind, void* file, const char* bytes, std::size_t count,
                        std::uint32_t offset, std::atomic<bool>* done, dev_t device, ino_t inode) {
  if (done != nullptr) {
    done->store(true, std::memory_order_relaxed);
  }
  Push({OpKind::kFile, kind, file, bytes, count, offset, done, 0, false, device, inode});
}

void WriteBehind::Settle(dev_t device, ino_t inode) {
  if (!on_) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The last close of a file there among the ops not finished yet.
  std::uint64_t last = 0;
  for (std::uint64_t i = finished_; i < queued_; ++i) {
    const Op& op = ops_[i % kOps];
    if (op.kind == OpKind::kFile && op.fileKind == Kind::kClose && op.device == device &&
        op.inode == inode) {
      last = i + 1;
    }
  }
  while (finished_ < last || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::QueueConsole(const char* bytes, std::size_t count, bool show) {
  // More than the ring holds goes in pieces it does.
  while (count > kConsoleBytes / 2) {
    QueueConsole(bytes, kConsoleBytes / 2, false);
    bytes += kConsoleBytes / 2;
    count -= kConsoleBytes / 2;
  }
  std::uint64_t start = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (consoleEnd_ + count - consoleTaken_ > kConsoleBytes || failed_) {
      AwaitChange(lock);
    }
    start = consoleEnd_;
    consoleEnd_ += count;
  }
  // Only this thread writes the ring, and only where the writer has taken the bytes already.
  for (std::size_t i = 0; i < count;) {
    const std::size_t at = (start + i) % kConsoleBytes;
    const std::size_t run = count - i < kConsoleBytes - at ? count - i : kConsoleBytes - at;
    std::memcpy(consoleBytes_ + at, bytes + i, run);
    i += run;
  }
  Push({OpKind::kConsole, Kind::kWrite, nullptr, nullptr, count, 0, nullptr,
        static_cast<std::size_t>(start), show, 0, 0});
}

void WriteBehind::AwaitClear(const std::atomic<bool>& flag) {
  if (!flag.load(std::memory_order_acquire)) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (flag.load(std::memory_order_acquire) || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::Drain() {
  if (!on_) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  while (finished_ != queued_ || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::FailInOrder(TextView label, TextView dosPath, int dosCode, TextView verb,
                              TextView hostPath, TextView reason) {
  // Everything asked before it is done first; a failure the writer meets there comes first.
  Drain();
  handedFailure_.Set(label, dosPath, dosCode, verb, hostPath, reason);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = &handedFailure_;
  }
  TellFailure();
}

void WriteBehind::FailHere(TextView label, TextView dosPath, int dosCode, TextView verb,
                           TextView hostPath, TextView reason) {
  writerFailure_.Set(label, dosPath, dosCode, verb, hostPath, reason);
  StopAt(writerFailure_);
}

void WriteBehind::StopAt(const Failure& failure) {
  std::unique_lock<std::mutex> lock(mutex_);
  failure_ = &failure;
  failed_ = true;
  changed_.notify_all();
  // The indexing thread ends the process.
  for (;;) {
    changed_.wait(lock);
  }
}

void WriteBehind::Failure::Set(TextView newLabel, TextView newDosPath, int newDosCode,
                               TextView newVerb, TextView newHostPath, TextView newReason) {
  CopyText(label, newLabel);
  CopyText(dosPath, newDosPath);
  dosCode = newDosCode;
  CopyText(verb, newVerb);
  CopyText(hostPath, newHostPath);
  CopyText(reason, newReason);
}

void WriteBehind::TellFailure() {
  const Failure* failure = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
  }
  // Index files not finished keep what they held before this run.
  TempFiles::Abandon();
  output_.PrintFailureLine(failure->label, failure->dosPath, failure->dosCode);
  // Standard output may go to a file; the user still sees what failed.
  BoundedText<kCurrentPathCapacity + kHostPathCapacity + 256> message;
  WriteFailureMessage(message, failure->label, failure->hostPath, failure->reason, failure->verb);
  WriteAllTo(calls_, STDERR_FILENO, message.bytes, Length(message));
  ::_exit(1);
}

void WriteBehind::Carry(const Op& op) {
  switch (op.kind) {
    case OpKind::kFile:
      files_->Carry(op.fileKind, op.file, op.bytes, op.count, op.offset);
      break;
    case OpKind::kConsole: {
      // The indexing thread writes the ring only where these bytes have been taken, which
      // they are once this op is finished: they are printed from where they lie.
      for (std::size_t done = 0; done < op.count;) {
        const std::size_t at = (op.consoleStart + done) % kConsoleBytes;
        const std::size_t run =
            op.count - done < kConsoleBytes - at ? op.count - done : kConsoleBytes - at;
        output_.Print(TextView(consoleBytes_ + at, run));
        done += run;
      }
      if (op.show) {
        output_.Flush();
      }
      break;
    }
    case OpKind::kStop:
      output_.Flush();
      break;
  }
}

void WriteBehind::Run() {
  for (;;) {
    Op op;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (taken_ == queued_) {
        writerSleeps_ = true;
        changed_.wait(lock);
        writerSleeps_ = false;
      }
      op = ops_[taken_ % kOps];
      ++taken_;
    }
    Carry(op);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++finished_;
      if (op.kind == OpKind::kConsole) {
        consoleTaken_ = op.consoleStart + op.count;
      }
      if (op.done != nullptr) {
        op.done->store(false, std::memory_order_release);
      }
      if (someoneWaits_) {
        someoneWaits_ = false;
        changed_.notify_all();
      }
    }
    if (op.kind == OpKind::kStop) {
      return;
    }
  }
}

}  // namespace wrnidx
