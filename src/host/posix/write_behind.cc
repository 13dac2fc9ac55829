#include "host/posix/write_behind.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/posix/temp_files.h"

namespace wrnidx {

void WriteBehind::Output::WriteOut(const char* bytes, std::size_t count) {
  WriteAllTo(calls_, STDOUT_FILENO, bytes, count);
}

void WriteBehind::Output::WriteError(const char* bytes, std::size_t count) {
  WriteAllTo(calls_, STDERR_FILENO, bytes, count);
}

WriteBehind::WriteBehind(SystemCalls& calls, Releaser& releaser)
    : calls_(calls), releaser_(releaser), output_(calls) {}

WriteBehind::~WriteBehind() {
  if (!on_) {
    return;
  }
  Push(Op{});
  thread_.join();
}

bool WriteBehind::Begin() {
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

void WriteBehind::AwaitChange(MutexLock& lock) {
  if (!failed_) {
    changed_.Wait(lock);
  }
  if (failed_) {
    // The writer has stopped for good: nothing it holds changes any more.
    Tell(writerFailure_);
  }
}

void WriteBehind::Push(const Op& op) {
  MutexLock lock(mutex_);
  while (queued_ - finished_ == kOps || failed_) {
    AwaitChange(lock);
  }
  ops_[queued_ % kOps] = op;
  ++queued_;
  changed_.NotifyAll();
}

void WriteBehind::Queue(const FileOperation& file, std::atomic<bool>* done, dev_t device,
                        ino_t inode) {
  if (done != nullptr) {
    done->store(true, std::memory_order_relaxed);
  }
  Op op;
  op.kind = OpKind::kFile;
  op.file = file;
  op.done = done;
  op.device = device;
  op.inode = inode;
  Push(op);
}

void WriteBehind::Settle(dev_t device, ino_t inode) {
  if (!on_) {
    return;
  }
  MutexLock lock(mutex_);
  // The last putting in place of a file there among the ops not finished yet.
  std::uint64_t last = 0;
  for (std::uint64_t i = finished_; i < queued_; ++i) {
    const Op& op = ops_[i % kOps];
    if (op.kind == OpKind::kFile && op.file.kind == FileOperation::Kind::kPutInPlace &&
        op.device == device && op.inode == inode) {
      last = i + 1;
    }
  }
  while (finished_ < last || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::Put(const char* bytes, std::size_t count, bool show) {
  if (!on_) {
    WriteAllTo(calls_, STDOUT_FILENO, bytes, count);
    return;
  }
  QueueConsole(bytes, count, show);
}

void WriteBehind::ShowAll() {
  if (!on_) {
    return;
  }
  QueueConsole(nullptr, 0, true);
  Drain();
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
    MutexLock lock(mutex_);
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
  Op op;
  op.kind = OpKind::kConsole;
  op.consoleStart = start;
  op.consoleCount = count;
  op.show = show;
  Push(op);
}

void WriteBehind::AwaitClear(const std::atomic<bool>& flag) {
  if (!flag.load(std::memory_order_acquire)) {
    return;
  }
  MutexLock lock(mutex_);
  while (flag.load(std::memory_order_acquire) || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::Drain() {
  if (!on_) {
    return;
  }
  MutexLock lock(mutex_);
  while (finished_ != queued_ || failed_) {
    AwaitChange(lock);
  }
}

void WriteBehind::TellInOrder(TextView label, TextView dosPath, int dosCode, TextView verb,
                              TextView hostPath, TextView reason) {
  if (!on_) {
    return;
  }
  // Everything asked before it is done first; a failure the writer meets there comes first.
  Drain();
  handedFailure_.Set(label, dosPath, dosCode, verb, hostPath, reason);
  Tell(handedFailure_);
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

void WriteBehind::Tell(const Failure& failure) {
  // Index files not finished keep what they held before this run.
  TempFiles::Abandon();
  output_.PrintFailureLine(failure.label, failure.dosPath, failure.dosCode);
  // Standard output may go to a file; the user still sees what failed.
  BoundedText<kCurrentPathCapacity + kHostPathCapacity + 256> message;
  WriteFailureMessage(message, failure.label, failure.hostPath, failure.reason, failure.verb);
  WriteAllTo(calls_, STDERR_FILENO, message.bytes, Length(message));
  ::_exit(1);
}

bool WriteBehind::Carry(const Op& op) {
  switch (op.kind) {
    case OpKind::kFile: {
      FileOperationFailure failure;
      int replaced = -1;
      if (!CarryOut(calls_, op.file, failure, releaser_.Holds() ? &replaced : nullptr)) {
        writerFailure_.Set(failure.label, op.file.dosPath, DosErrorCode(failure.error, false), "",
                           op.file.hostPath, ReasonOfErrno(failure.error));
        return false;
      }
      releaser_.Release(replaced);
      break;
    }
    case OpKind::kConsole:
      // The indexing thread writes the ring only where these bytes have been taken, which
      // they are once this op is finished: they are printed from where they lie.
      for (std::size_t done = 0; done < op.consoleCount;) {
        const std::size_t at = (op.consoleStart + done) % kConsoleBytes;
        const std::size_t left = op.consoleCount - done;
        const std::size_t run = left < kConsoleBytes - at ? left : kConsoleBytes - at;
        output_.Print(TextView(consoleBytes_ + at, run));
        done += run;
      }
      if (op.show) {
        output_.Flush();
      }
      break;
    case OpKind::kStop:
      output_.Flush();
      break;
  }
  return true;
}

void WriteBehind::Run() {
  for (;;) {
    Op op;
    {
      MutexLock lock(mutex_);
      while (taken_ == queued_) {
        changed_.Wait(lock);
      }
      op = ops_[taken_ % kOps];
      ++taken_;
    }
    const bool carried = Carry(op);
    {
      MutexLock lock(mutex_);
      if (!carried) {
        // Stopped here for good: the indexing thread tells it and ends the process.
        failed_ = true;
        changed_.NotifyAll();
        for (;;) {
          changed_.Wait(lock);
        }
      }
      ++finished_;
      if (op.kind == OpKind::kConsole) {
        consoleTaken_ = op.consoleStart + op.consoleCount;
      }
      if (op.done != nullptr) {
        op.done->store(false, std::memory_order_release);
      }
      changed_.NotifyAll();
    }
    if (op.kind == OpKind::kStop) {
      return;
    }
  }
}

}  // namespace wrnidx
