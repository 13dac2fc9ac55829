#pragma once

// Helpers for tests of a host on a real temporary directory.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "host/host.h"
#include "text_testing.h"

namespace wrnidx {

using SearchEntries = std::map<std::string, std::pair<int, std::uint64_t>>;

// Every entry a search of `dosPattern` returns, by name, with its attributes and size.
inline SearchEntries SearchAll(Host& host, const std::string& dosPattern, std::uint8_t mask) {
  SearchEntries found;
  DirSearch search;
  for (bool more = host.FindFirst(ViewOf(dosPattern), mask, search); more;
       more = host.FindNext(search)) {
    found[AsString(search.name)] = {search.attributes, search.size};
  }
  return found;
}

// The bytes of an open file from where its buffer stands to its end.
inline std::string ReadAll(Host& host, File& file) {
  std::string bytes;
  do {
    bytes.append(file.bytes + file.start, file.end - file.start);
    file.start = file.end;
  } while (host.Refill(file));
  return bytes;
}

}  // namespace wrnidx
