/*
 * Turns each message of a planned directory into its list line and bag line, either ahead into an
 * output slot or at once on the calling thread. PlanDirectory has to fill a context's plan before
 * any message of that context is read, since both routes take the status rule, listed directory
 * and kind from it. Runs going on together share the plans, which they only read, so each needs
 * its own workspace and slot.
 */
#include "index/message_job.h"

#include <cstring>

namespace wrnidx {

namespace {

constexpr char kMsgPattern[] = "\\*.msg";
constexpr char kArtPattern[] = "\\*.art";

// Keeps what a parse prints with its lines, for the indexing thread to print once it reaches
// the message.
class KeptPrinting final : public Console {
 public:
  explicit KeptPrinting(MessageOutput& output) : output_(output) {
    output_.printedLength = 0;
    output_.printedCut = false;
  }

  void Print(TextView text) override {
    const std::size_t length = Length(text);
    // Subtracting from the capacity cannot wrap, as the kept length never exceeds it. With 500 of
    // 512 bytes used, a text of 20 sets the flag, and even a short one after it is dropped, so the
    // slot holds an unbroken beginning.
    if (output_.printedCut || length > kPrintedCapacity - output_.printedLength) {
      output_.printedCut = true;
      return;
    }
    std::memcpy(output_.printed + output_.printedLength, text.data, length);
    output_.printedLength += length;
  }

 private:
  MessageOutput& output_;
};

}  // namespace

void PlanDirectory(DirectoryPlan& plan, TextView directoryPath, DirectoryKind kind) {
  CopyText(plan.directoryPath, directoryPath);
  plan.directoryPathLength = Length(plan.directoryPath);
  plan.kind = kind;
  const bool drafts =
      kind == DirectoryKind::kFolder && FindText(plan.directoryPath, kDraftsMarker) != kNotFound;
  const bool outbox = FindText(plan.directoryPath, kOutboxMarker) != kNotFound;
  plan.fileKind = drafts || outbox ? MessageFileKind::kMsg : MessageFileKind::kArt;
  CopyText(plan.pattern, plan.directoryPath);
  AppendText(plan.pattern,
             plan.fileKind == MessageFileKind::kMsg ? TextView(kMsgPattern) : kArtPattern);
  plan.statusRule = {'0', kind == DirectoryKind::kFolder ? '4' : '\0'};
  if (plan.fileKind == MessageFileKind::kArt) {
    plan.statusRule.initial = kind == DirectoryKind::kNewsgroup ? '1' : '0';
  } else {
    // OUTBOX wins where a folder's path holds both words: '3', not '6'.
    plan.statusRule.initial = outbox ? '3' : '6';
  }
  // Taken from the plan's own copy, not the argument, so the window lasts as long as the plan;
  // "C:\STORE\FOLDER001.FLD" gives "STORE\FOLDER001.FLD".
  plan.listedDirectory = ListedDirectory(plan.directoryPath);
}

MessageJob::MessageJob() {
  for (int context = 0; context < kContexts; ++context) {
    files_[context].job = this;
    files_[context].context = context;
  }
}

bool MessageJob::ContextFiles::Run(int workspace, int output, TextView name, FileSource& source,
                                   File& file) {
  return job->Run(workspace, output, context, name, source, file);
}

bool MessageJob::Run(int workspace, int outputIndex, int context, TextView name, FileSource& source,
                     File& file) {
  Workspace& work = workspaces_[workspace];
  MessageOutput& output = outputs_[outputIndex];
  const DirectoryPlan& plan = plans_[context];
  KeptPrinting printing(output);
  ReadHeaderBlock(source, file, work.record, work.scratch, plan.statusRule, printing);
  // Returning here leaves the slot's lines unwritten by this run.
  if (output.printedCut) {
    // What it printed is more than the slot keeps: the message is read again where it is
    // reached, printing as it goes.
    return false;
  }
  WriteRecord(work.record, output.lines, plan.listedDirectory, name, plan.kind);
  return true;
}

const RecordLines& MessageJob::ReadHere(Host& host, int context, TextView name) {
  // The host runs no job in workspace 0 while the calling thread is here.
  Workspace& work = workspaces_[0];
  const DirectoryPlan& plan = plans_[context];
  ReadHeader(host, work.record, work.scratch, plan.directoryPath, name, plan.statusRule);
  WriteRecord(work.record, hereLines_, plan.listedDirectory, name, plan.kind);
  // The next call overwrites these lines, so they must be written out first.
  return hereLines_;
}

}  // namespace wrnidx
