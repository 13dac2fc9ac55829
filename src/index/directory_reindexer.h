#pragma once

#include "headers/header_reader.h"
#include "host/host.h"
#include "index/directory_vocabulary.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The status rule of the messages of a directory: an .art file starts as '1' in a newsgroup
// directory and '0' in a folder, an .msg file as '3' when the path holds OUTBOX and '6'
// otherwise; in a folder a To header makes any of them '4'.
StatusRule StatusRuleOf(TextView directoryPath, DirectoryKind directoryKind,
                        MessageFileKind fileKind);

// Rebuilds the bag file of one directory and appends a list line per message to `listFile`,
// which stays open. Empty message files the pattern matches are deleted on the way.
void ReindexDirectory(Host& host, File& listFile, TextView directoryPath,
                      DirectoryKind directoryKind, bool debug);

}  // namespace wrnidx
