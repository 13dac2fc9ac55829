#include "driver/store_scan.h"

#include <memory>

#include "driver/command_line.h"
#include "headers/message_record.h"
#include "index/directory_reindexer.h"
#include "index/directory_vocabulary.h"
#include "index/message_job.h"

namespace wrnidx {

namespace {

// Ordinary entries and directories; hidden and system entries stay out of sight.
constexpr std::uint8_t kStoreSearchMask =
    kAttributeReadOnly | kAttributeDirectory | kAttributeArchive;

struct Pass {
  std::uint8_t runModeBit;
  TextView listName;
  TextView pattern;
  DirectoryKind kind;
};

constexpr Pass kPasses[] = {
    {kRunFolders, kFolderListName, "*.FLD", DirectoryKind::kFolder},
    {kRunNewsgroups, kNewsgroupListName, "*.GRP", DirectoryKind::kNewsgroup},
};

// The directory path of a store entry: the scan base, then the entry's name, a..z upper-cased;
// cut at the capacity.
void BuildDirectoryPath(TextRef directoryPath, TextView scanBase, TextView name) {
  CopyText(directoryPath, scanBase);
  AppendText(directoryPath, name);
  UpperCase(directoryPath);
}

void RunPass(Host& host, const Pass& pass, TextView scanBase, MessageJob& job, bool debug) {
  File& listFile = host.CreateFile(pass.listName);
  BoundedText<kPathCapacity> pattern;
  CopyText(pattern, scanBase);
  AppendText(pattern, pass.pattern);
  // A cut pattern would search somewhere else, or find nothing and leave an empty index.
  if (Length(scanBase) + Length(pass.pattern) > kPathCapacity) {
    host.FailFileOperation(kLabelSearch, pattern, kDosPathNotFound);
  }
  BoundedText<kPathCapacity> directoryPath;
  DirSearch search;
  // Each directory is planned once, in the context its messages are read in: the next one's
  // while this one's are, so that the host can read on into it.
  int context = 0;
  bool planned = false;
  for (bool found = host.FindFirst(pattern, kStoreSearchMask, search); found;
       found = host.FindNext(search)) {
    if ((search.attributes & kAttributeDirectory) == 0) {
      continue;
    }
    if (!planned) {
      BuildDirectoryPath(directoryPath, scanBase, search.name);
      PlanDirectory(job.Plan(context), directoryPath, pass.kind);
    }
    planned = false;
    const int nextContext = (context + 1) % MessageJob::kContexts;
    DirSearch next;
    if (host.PeekNext(search, next) && (next.attributes & kAttributeDirectory) != 0) {
      BuildDirectoryPath(directoryPath, scanBase, next.name);
      PlanDirectory(job.Plan(nextContext), directoryPath, pass.kind);
      planned = true;
    }
    ReindexDirectory(host, listFile, job, context, planned ? nextContext : -1, debug);
    context = nextContext;
  }
  host.Close(listFile);
}

}  // namespace

void ScanStore(Host& host, std::uint8_t runMode, bool debug) {
  BoundedText<kPathCapacity> scanBase;
  host.CurrentDirectory(scanBase);
  // A store at the root already ends in its backslash (C:\).
  std::size_t length = Length(scanBase);
  if (length == 0 || scanBase.bytes[length - 1] != '\\') {
    AppendText(scanBase, "\\");
  }
  // Made once for the run: the workspaces and outputs of every message's parse.
  std::unique_ptr<MessageJob> job(new (std::nothrow) MessageJob);
  if (job == nullptr) {
    host.FailToStart();
  }
  for (const Pass& pass : kPasses) {
    if ((runMode & pass.runModeBit) != 0) {
      RunPass(host, pass, scanBase, *job, debug);
    }
  }
}

}  // namespace wrnidx
