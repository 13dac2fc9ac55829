#pragma once

#include "host/host.h"
#include "index/message_record.h"
#include "text/bounded_text.h"

namespace wrnidx {

inline constexpr char kFolderBagName[] = "FOLDER.BAG";
inline constexpr char kNewsgroupBagName[] = "NEWSGRP.BAG";

// Rebuilds the bag file of one directory and appends a list line per message to `listFile`,
// which stays open. Empty message files the pattern matches are deleted on the way.
void ReindexDirectory(Host& host, FileId listFile, TextView directoryPath,
                      DirectoryKind directoryKind, bool debug);

}  // namespace wrnidx
