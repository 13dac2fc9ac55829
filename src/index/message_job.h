#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "headers/header_reader.h"
#include "headers/message_record.h"
#include "host/host.h"
#include "index/directory_vocabulary.h"
#include "index/record_writer.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What the messages of one directory are read with: its path, the pattern that finds them,
// the status rule they start from and how their list lines name the directory.
struct DirectoryPlan {
  BoundedText<kPathCapacity> directoryPath;
  std::size_t directoryPathLength = 0;
  BoundedText<kPathCapacity> pattern;
  DirectoryKind kind = DirectoryKind::kFolder;
  MessageFileKind fileKind = MessageFileKind::kArt;
  StatusRule statusRule = {'0', '\0'};
  TextView listedDirectory = "";  // a window on `directoryPath`
};

// Plans the directory at `directoryPath` (upper case, no trailing backslash) of `kind`: a folder
// whose path holds DRAFTS or OUTBOX, and a newsgroup directory whose path holds OUTBOX, hold
// *.msg files, any other *.art files; .art starts as '1' in a newsgroup directory and '0' in a
// folder, .msg as '3' when the path holds OUTBOX and '6' otherwise; in a folder a To header
// makes any of them '4'.
void PlanDirectory(DirectoryPlan& plan, TextView directoryPath, DirectoryKind kind);

// Room for what the parse of one message prints; a message that prints more is read again
// where its lines are written, printing as it goes.
inline constexpr std::size_t kPrintedCapacity = 512;

// Everything the parse of one message leaves for the reindexer to write.
struct MessageOutput {
  RecordLines lines;
  char printed[kPrintedCapacity];
  std::size_t printedLength;
  bool printedCut;
};

// Reads messages for the reindexer: the header block of each into a record, and the record into
// its two lines. The host may run it ahead on its own threads, each parse in a workspace of its
// own; what a parse prints is kept with its lines. The plans are the directories' whose
// messages may be read at a time: the one being reindexed, and the one after it. The job the
// host runs on the files of a directory is that of the directory's context (Files).
class MessageJob final {
 public:
  static constexpr int kContexts = 2;
  // Parses whose results wait at once: as many as a host reads files ahead; a host that would
  // need more runs no job.
  static constexpr int kOutputs = 64;
  // Parses that run at once, each in a workspace of its own: one per worker thread of a host
  // (sixteen at most) and the calling thread's, workspace 0.
  static constexpr int kWorkspaces = 17;

  MessageJob();
  MessageJob(const MessageJob&) = delete;
  MessageJob& operator=(const MessageJob&) = delete;

  // Made with malloc, whose failure is a null pointer rather than an exception: with memory
  // that tight there may be none left to throw one.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void operator delete(void* memory) noexcept { std::free(memory); }

  DirectoryPlan& Plan(int context) { return plans_[context]; }
  // The job of the messages of the directory planned in `context`.
  FileJob& Files(int context) { return files_[context]; }
  // What the job left in `output`; valid until the host runs it there again.
  const MessageOutput& Output(int output) const { return outputs_[output]; }

  // Reads the message `name` of the directory planned in `context` on the calling thread,
  // through `host`, printing on it as it goes.
  const RecordLines& ReadHere(Host& host, int context, TextView name);

 private:
  struct Workspace {
    ParseScratch scratch;
    MessageRecord record;
  };

  // The parse of the message `name` in the directory planned in `context`, into `output`.
  class ContextFiles final : public FileJob {
   public:
    ContextFiles() : FileJob(kOutputs, kWorkspaces) {}
    bool Run(int workspace, int output, TextView name, FileSource& source, File& file) override;

    MessageJob* job = nullptr;
    int context = 0;
  };

  // False when what it printed is more than the output keeps.
  bool Run(int workspace, int output, int context, TextView name, FileSource& source, File& file);

  Workspace workspaces_[kWorkspaces];
  MessageOutput outputs_[kOutputs];
  ContextFiles files_[kContexts];
  RecordLines hereLines_;
  DirectoryPlan plans_[kContexts];
};

}  // namespace wrnidx
