#include "driver/store_scan.h"

#include "driver/command_line.h"
#include "headers/message_record.h"
#include "index/directory_reindexer.h"
#include "index/directory_vocabulary.h"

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

void RunPass(Host& host, const Pass& pass, TextView scanBase, bool debug) {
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
  for (bool found = host.FindFirst(pattern, kStoreSearchMask, search); found;
       found = host.FindNext(search)) {
    if ((search.attributes & kAttributeDirectory) == 0) {
      continue;
    }
    CopyText(directoryPath, scanBase);
    AppendText(directoryPath, search.name);
    UpperCase(directoryPath);
    ReindexDirectory(host, listFile, directoryPath, pass.kind, debug);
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
  for (const Pass& pass : kPasses) {
    if ((runMode & pass.runModeBit) != 0) {
      RunPass(host, pass, scanBase, debug);
    }
  }
}

}  // namespace wrnidx
