#pragma once

namespace wrnidx {

enum class DirectoryKind { kFolder, kNewsgroup };
// Which pattern found a message file: "\*.art" or "\*.msg".
enum class MessageFileKind { kArt, kMsg };

// Words in a directory path that make its messages *.msg files and decide their status.
inline constexpr char kOutboxMarker[] = "OUTBOX";
inline constexpr char kDraftsMarker[] = "DRAFTS";

// The index files: one bag file in every directory, one list file per kind in the store.
inline constexpr char kFolderBagName[] = "FOLDER.BAG";
inline constexpr char kNewsgroupBagName[] = "NEWSGRP.BAG";
inline constexpr char kFolderListName[] = "LISTFOLD.DAT";
inline constexpr char kNewsgroupListName[] = "LISTNEWS.DAT";

}  // namespace wrnidx
