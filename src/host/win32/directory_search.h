#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_path.h"
#include "host/host.h"
#include "host/read_ahead.h"
#include "host/win32/console.h"
#include "host/win32/path_resolver.h"
#include "host/win32/slot_loader.h"
#include "host/win32/system.h"
#include "host/win32/system_calls.h"
#include "host/win32/text.h"

namespace wrnidx {

// Directory searches of the Windows host: the wide calls, with the entries' own attributes and
// the DOS mask rule. The system is asked for every entry, since it would match the pattern
// against short names too ("*.art" would find x.article by X~1.ART); the tool's own filter on
// the long name decides, as on any other system. A temporary file that a killed run left is
// removed on the way. An entry is returned by its name in the OEM code page where that spelling
// is exact (OemOfWide), else by the 8.3 short name the listing gives with it where that one is;
// one with neither ends the run (code 2), and so does one whose spelling an entry listed before
// it in the directory has too, which would give two entries one name in the index. An entry is
// passed over only for what the name filter and the mask say, or when it is gone.
//
// A search of plain files with a job for its files (SearchAhead::files) goes through the
// read-ahead: its entries are listed ahead, and their files opened and read, with the search's
// job run on each, by the exact wide names the listing gave. What the listing meets that ends
// the run (an entry with no DOS spelling, a failed read of the directory) is told once the
// entries before it are returned. No search is looked ahead or expected: a planner is not asked.
class Win32DirectorySearches {
 public:
  Win32DirectorySearches(Win32PathResolver& resolver, Win32Console& console,
                         Win32SystemCalls& calls, int readAheadWorkers);
  ~Win32DirectorySearches();
  Win32DirectorySearches(const Win32DirectorySearches&) = delete;
  Win32DirectorySearches& operator=(const Win32DirectorySearches&) = delete;

  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search, SearchAhead ahead);
  bool FindNext(DirSearch& search);

  // The file the read-ahead search last returned, when `dosPath` names it and its job did not
  // read it: its slot, whose handle and bytes the caller takes over until it closes the file.
  ReadAheadSlot* TakeReadAhead(TextView dosPath);
  // The entry `search` returned last, where its job has read and closed it: what the job met.
  const ReadAheadSlot* JobRanReturned(const DirSearch& search) {
    return search.slot >= 0 && search.slot == readAheadSearch_ ? readAhead_.TakenJobRan() : nullptr;
  }
  // The DOS path of the directory `search` lists, no backslash at its end; REQUIRES: it has
  // not ended.
  TextView DirectoryOf(const DirSearch& search) const {
    const Slot& slot = slots_[search.slot];
    return TextView(slot.pattern.bytes, slot.directoryLength);
  }
  // The long path of the file the read-ahead search last returned.
  void PathOfReadAhead(WidePath& path) { loader_.PathOf(readAhead_.FrontIndex(), path); }

 private:
  // What a search lists next.
  enum class Listed { kEntry, kEnd, kFailed, kUnspelled, kCoinciding };

  // The spellings a search has returned, as Bloom filters of their a..z upper-cased bytes:
  // one of every spelling and one of the short names alone. Two names of their own (exact
  // spellings) never coincide, since each reads back as its own name, so a short name is
  // looked up among every spelling before it and a name of its own only among the short names
  // before it. A spelling not in the filter looked at has not been returned before, whatever
  // the size of the directory; one in it is looked for among the entries listed before it.
  // A directory without short names is so never listed again. With 2^20 bits and three of them
  // a spelling, a directory of 20,000 short names is listed again about once in all, one of
  // 100,000 some 400 times: short names by the hundred thousand cost more per message.
  static constexpr std::size_t kSpellingFilterWords = (std::size_t{1} << 20) / 64;

  struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint8_t mask = 0;
    bool holdsEntry = false;  // `entry` is the first one, not yet looked at
    WIN32_FIND_DATAW entry;
    BoundedText<kEntryNameCapacity + 1> wildcard;
    BoundedText<kDosPathCapacity> pattern;
    std::size_t directoryLength = 0;  // of the pattern's directory part
    WidePath directory;
    // A read-ahead search: the tag its names are queued with and the job to run on them;
    // whether it is listed to its end, and what ended its listing, for the caller to meet
    // after the names before it: the error of the directory's reading, or the entry `entry`
    // that has no DOS spelling.
    std::uint64_t tag = 0;
    FileJob* job = nullptr;
    bool exhausted = false;
    Listed end = Listed::kEnd;
    DWORD listError = 0;
    BoundedText<kEntryNameCapacity> endName;  // the spelling of an entry that coincides
    std::uint64_t spellings[kSpellingFilterWords];
    std::uint64_t shortSpellings[kSpellingFilterWords];
  };

  // Lists the next entry the search returns: its DOS spelling into `name` and its DOS
  // attributes; the entry is `slot.entry`. Nothing is noted or told yet. kFailed with `error`.
  Listed ListNext(Slot& slot, BoundedText<kEntryNameCapacity>& name, std::uint8_t& attributes,
                  DWORD& error);
  // The DOS spelling of `entry` into `name`, and whether it is the short name; false when it
  // has none.
  bool SpellEntry(const WIN32_FIND_DATAW& entry, bool isDirectory,
                  BoundedText<kEntryNameCapacity>& name, bool& isShortName);
  // Whether an entry listed before `slot.entry` has the spelling `name` too (its letter case
  // aside where either is a short name), and notes the spelling for the entries after it.
  bool Coincides(Slot& slot, TextView name, bool isShortName);
  bool CoincidesWithEarlierEntry(Slot& slot, TextView name, bool isShortName);
  // Whether `slot.entry` is gone from its directory since it was listed.
  bool IsGone(Slot& slot);
  // Ends the run: the entry `slot.entry` has no DOS spelling, or none of its own.
  [[noreturn]] void FailUnspelled(Slot& slot);
  [[noreturn]] void FailCoinciding(Slot& slot, TextView name);
  bool FindNextAhead(Slot& slot, DirSearch& search);
  // Queues the names of the search being read ahead while the read-ahead wants them.
  void TopUp();
  void EndSearch(Slot& slot, DirSearch& search);

  Win32PathResolver& resolver_;
  Win32Console& console_;
  Win32SystemCalls& calls_;
  Slot slots_[Win32PathResolver::kMaxSearches];
  Win32SlotLoader loader_;
  ReadAhead<Win32SlotLoader> readAhead_;
  int readAheadSearch_ = -1;  // the search whose entries are being returned
  std::uint64_t tags_ = 0;    // the last tag given
};

}  // namespace wrnidx
