#include "include_rules.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace wrnidx {

namespace {

namespace fs = std::filesystem;

// The headers of the C++ standard library (C++23), the C library in its C++ spelling included.
const std::set<std::string_view> kStandardHeaders = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "charconv", "chrono",
    "codecvt", "compare", "complex", "concepts", "condition_variable", "coroutine", "deque",
    "exception", "execution", "expected", "filesystem", "flat_map", "flat_set", "format",
    "forward_list", "fstream", "functional", "future", "generator", "initializer_list", "iomanip",
    "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map",
    "mdspan", "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional",
    "ostream", "print", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator",
    "semaphore", "set", "shared_mutex", "source_location", "span", "spanstream", "sstream", "stack",
    "stacktrace", "stdexcept", "stdfloat", "stop_token", "streambuf", "string", "string_view",
    "strstream", "syncstream", "system_error", "thread", "tuple", "type_traits", "typeindex",
    "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector",
    "version",
    // The C library, in its C++ spelling
    "cassert", "cctype", "cerrno", "cfenv", "cfloat", "cinttypes", "climits", "clocale", "cmath",
    "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "ctime",
    "cuchar", "cwchar", "cwctype"};

// What each folder of src/ may include of src/, itself among them.
const std::map<std::string, std::set<std::string>> kAllowedFolders = {
    {"driver", {"driver", "index", "headers", "decode", "text", "host"}},
    {"index", {"index", "headers", "decode", "text", "host"}},
    {"headers", {"headers", "decode", "text", "host"}},
    {"decode", {"decode", "text", "host"}},
    {"text", {"text"}},
    {"host", {"host", "text"}},
};

// The rooms of host/: its shared files stand in host/ itself, each host's parts in a folder of
// their own. A room may include the shared files and itself, never the other host's room.
const std::map<std::string, std::set<std::string>> kAllowedRooms = {
    {"host", {"host"}},
    {"host/posix", {"host", "host/posix"}},
    {"host/win32", {"host", "host/win32"}},
};

// The host as the folders above it see it.
const std::set<std::string> kSeam = {"host/host.h", "host/console.h", "host/system_host.h"};

// Names of the files that are read as C or C++ source, lower-cased.
const std::set<std::string> kSourceExtensions = {
    ".c",   ".cc",  ".cpp", ".cxx", ".c++", ".cp",  ".h",   ".hh",   ".hpp", ".hxx",
    ".h++", ".inc", ".inl", ".ipp", ".tcc", ".tpp", ".ixx", ".cppm", ".ii",
};

bool IsSourceFile(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return kSourceExtensions.count(extension) > 0;
}

bool IsUnitTest(const fs::path& path) {
  const std::string stem = path.stem().string();
  return stem.size() > 5 && stem.compare(stem.size() - 5, 5, "_test") == 0;
}

// ---- Reading the directives ---------------------------------------------------------------

// A source text with its lines joined where a backslash ends them (translation phase 2), and
// the physical line that each of its bytes comes from.
struct Spliced {
  std::string text;
  std::vector<int> lineOf;
};

Spliced Splice(std::string_view source) {
  Spliced spliced;
  int line = 1;
  for (std::size_t at = 0; at < source.size(); ++at) {
    const char c = source[at];
    if (c == '\\') {
      std::size_t next = at + 1;
      if (next < source.size() && source[next] == '\r') {
        ++next;
      }
      if (next < source.size() && source[next] == '\n') {
        ++line;
        at = next;
        continue;
      }
    }
    spliced.text += c;
    spliced.lineOf.push_back(line);
    if (c == '\n') {
      ++line;
    }
  }
  spliced.lineOf.push_back(line);  // for the position at the end
  return spliced;
}

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Walks the spliced text as the preprocessor's tokens lie: comments, literals and directives.
class Scanner {
 public:
  explicit Scanner(const Spliced& spliced) : s_(spliced.text), lineOf_(spliced.lineOf) {}

  std::vector<IncludeDirective> Run() {
    while (at_ < s_.size()) {
      ScanLine();
    }
    return found_;
  }

 private:
  char At(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  // Blanks and comments within one logical line; a block comment may run over line ends and
  // counts as one blank all the same.
  void SkipBlanks() {
    for (;;) {
      const char c = At(at_);
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
        ++at_;
      } else if (c == '/' && At(at_ + 1) == '*') {
        SkipBlockComment();
      } else if (c == '/' && At(at_ + 1) == '/') {
        while (at_ < s_.size() && s_[at_] != '\n') {
          ++at_;
        }
      } else {
        return;
      }
    }
  }

  void SkipBlockComment() {
    const std::size_t end = s_.find("*/", at_ + 2);
    at_ = end == std::string::npos ? s_.size() : end + 2;
  }

  std::string Identifier() {
    const std::size_t start = at_;
    while (IsIdentifierChar(At(at_))) {
      ++at_;
    }
    return s_.substr(start, at_ - start);
  }

  // A string or character literal from its opening quote; it cannot run past the line's end.
  void SkipQuoted(char quote) {
    ++at_;
    while (at_ < s_.size() && s_[at_] != quote && s_[at_] != '\n') {
      at_ += s_[at_] == '\\' ? 2 : 1;
    }
    if (At(at_) == quote) {
      ++at_;
    }
  }

  // R"delimiter( ... )delimiter", from the opening quote; it may hold line ends and '#'.
  void SkipRawString() {
    const std::size_t open = s_.find('(', at_);
    if (open == std::string::npos) {
      at_ = s_.size();
      return;
    }
    const std::string closing = ")" + s_.substr(at_ + 1, open - at_ - 1) + "\"";
    const std::size_t end = s_.find(closing, open + 1);
    at_ = end == std::string::npos ? s_.size() : end + closing.size();
  }

  // A preprocessing number, whose ' are digit separators rather than quotes.
  void SkipNumber() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') &&
          (At(at_ + 1) == '+' || At(at_ + 1) == '-')) {
        at_ += 2;
      } else if (c == '\'' && IsIdentifierChar(At(at_ + 1))) {
        at_ += 2;
      } else if (IsIdentifierChar(c) || c == '.') {
        ++at_;
      } else {
        return;
      }
    }
  }

  // The rest of a logical line: every token up to the line end that no comment or literal holds.
  void SkipRestOfLine() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '\n') {
        ++at_;
        return;
      }
      if (c == '/' && (At(at_ + 1) == '*' || At(at_ + 1) == '/')) {
        SkipBlanks();
      } else if (c == '"' || c == '\'') {
        SkipQuoted(c);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && std::isdigit(static_cast<unsigned char>(At(at_ + 1))))) {
        SkipNumber();
      } else if (IsIdentifierChar(c)) {
        const std::string word = Identifier();
        const bool raw =
            word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
        if (raw && At(at_) == '"') {
          SkipRawString();
        }
      } else {
        ++at_;
      }
    }
  }

  void ScanLine() {
    SkipBlanks();
    const std::size_t hash = at_;
    if (At(at_) == '#') {
      ++at_;
    } else if (At(at_) == '%' && At(at_ + 1) == ':') {  // the digraph of '#'
      at_ += 2;
    } else {
      SkipRestOfLine();
      return;
    }
    SkipBlanks();
    const std::string word = Identifier();
    if (word == "include" || word == "include_next" || word == "import") {
      ReadHeaderName(lineOf_[hash]);
    }
    SkipRestOfLine();
  }

  // What follows the directive's word: "name", <name>, or anything else (a macro).
  void ReadHeaderName(int line) {
    SkipBlanks();
    IncludeDirective directive;
    directive.line = line;
    const char open = At(at_);
    if (open == '"' || open == '<') {
      const char close = open == '"' ? '"' : '>';
      const std::size_t end = s_.find_first_of(std::string{close, '\n'}, at_ + 1);
      if (end != std::string::npos && s_[end] == close) {
        directive.angled = open == '<';
        directive.name = s_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        found_.push_back(directive);
        return;
      }
    }
    directive.named = false;
    const std::size_t end = s_.find('\n', at_);
    directive.name = s_.substr(at_, (end == std::string::npos ? s_.size() : end) - at_);
    found_.push_back(directive);
  }

  const std::string& s_;
  const std::vector<int>& lineOf_;
  std::size_t at_ = 0;
  std::vector<IncludeDirective> found_;
};

// ---- Checking them -------------------------------------------------------------------------

std::string Spelled(const IncludeDirective& directive) {
  if (!directive.named) {
    return directive.name;
  }
  return directive.angled ? "<" + directive.name + ">" : "\"" + directive.name + "\"";
}

// `path` below `root` (both normal and absolute), or empty when it is not below it.
fs::path Below(const fs::path& path, const fs::path& root) {
  fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") {
    return {};
  }
  return relative;
}

fs::path Normal(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : normal;
}

// The first folder of a path below src/; empty for a file that stands in src/ itself.
std::string FolderOf(const fs::path& relative) {
  if (std::distance(relative.begin(), relative.end()) < 2) {
    return {};
  }
  return relative.begin()->string();
}

// The room of a path below src/host/: "host" for a shared file, "host/<folder>" for one in a
// folder of host/.
std::string RoomOf(const fs::path& relative) {
  if (std::distance(relative.begin(), relative.end()) < 3) {
    return "host";
  }
  return "host/" + std::next(relative.begin())->string();
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

class Checker {
 public:
  Checker(const fs::path& src, const fs::path& tests) : src_(Normal(src)), tests_(Normal(tests)) {}

  std::vector<std::string> Run() {
    std::error_code error;
    for (fs::recursive_directory_iterator it(src_, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file() && IsSourceFile(it->path())) {
        pending_.push_back(Normal(it->path()));
      }
    }
    if (error) {
      problems_.push_back(src_.string() + ": cannot be read: " + error.message());
    }
    while (!pending_.empty()) {
      const fs::path file = pending_.back();
      pending_.pop_back();
      if (checked_.insert(file).second) {
        CheckFile(file);
      }
    }
    std::sort(problems_.begin(), problems_.end());
    return problems_;
  }

 private:
  void Report(const fs::path& relative, int line, const std::string& what) {
    problems_.push_back(relative.generic_string() + ":" + std::to_string(line) + ": " + what);
  }

  void CheckFile(const fs::path& file) {
    const fs::path relative = Below(file, src_);
    const std::string folder = FolderOf(relative);
    const auto allowed = kAllowedFolders.find(folder);
    if (allowed == kAllowedFolders.end() ||
        (folder == "host" && kAllowedRooms.count(RoomOf(relative)) == 0)) {
      problems_.push_back((relative.empty() ? file : relative).generic_string() +
                          ": not in a known folder of src/");
      return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      problems_.push_back(relative.generic_string() + ": cannot be read");
      return;
    }
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool test = IsUnitTest(file);
    for (const IncludeDirective& directive : ReadIncludes(source)) {
      CheckInclude(file, relative, folder, allowed->second, test, directive);
    }
  }

  // Where the compiler finds the file: a quoted name beside the including file first, then
  // on the include path (src/, and tests/ for a unit test). Empty: it is the system's.
  fs::path Find(const fs::path& file, bool test, const IncludeDirective& directive) const {
    std::vector<fs::path> directories;
    if (!directive.angled) {
      directories.push_back(file.parent_path());
    }
    directories.push_back(src_);
    if (test) {
      directories.push_back(tests_);
    }
    for (const fs::path& directory : directories) {
      const fs::path candidate = directory / directive.name;
      if (IsFile(candidate)) {
        return Normal(candidate);
      }
    }
    return {};
  }

  void CheckInclude(const fs::path& file, const fs::path& relative, const std::string& folder,
                    const std::set<std::string>& allowed, bool test,
                    const IncludeDirective& directive) {
    const std::string spelled = Spelled(directive);
    if (!directive.named) {
      Report(relative, directive.line, "#include " + spelled + " names no file; write it out");
      return;
    }
    const fs::path found = Find(file, test, directive);
    if (found.empty()) {
      if (folder == "host" || test || kStandardHeaders.count(directive.name) > 0) {
        return;
      }
      Report(relative, directive.line,
             spelled +
                 " is no header of the C++ standard library; only host/ includes the "
                 "system's headers");
      return;
    }
    const fs::path inSrc = Below(found, src_);
    if (inSrc.empty()) {
      if (test && !Below(found, tests_).empty()) {
        return;
      }
      Report(relative, directive.line, spelled + " is outside src/");
      return;
    }
    pending_.push_back(found);
    const std::string target = FolderOf(inSrc);
    if (allowed.count(target) == 0) {
      Report(relative, directive.line,
             spelled + " is in " + (target.empty() ? "no folder of src" : target) + "/, which " +
                 folder + "/ may not include");
      return;
    }
    if (target == "host" && folder == "host") {
      const std::string room = RoomOf(relative);
      const std::string targetRoom = RoomOf(inSrc);
      if (kAllowedRooms.at(room).count(targetRoom) == 0) {
        Report(relative, directive.line,
               spelled + " is in " + targetRoom + "/, which " + room + "/ may not include");
      }
      return;
    }
    if (target == "host" && kSeam.count(inSrc.generic_string()) == 0) {
      Report(relative, directive.line,
             spelled +
                 " is inside the host; above it only host/host.h, host/console.h and "
                 "host/system_host.h are included");
    }
  }

  const fs::path src_;
  const fs::path tests_;
  std::vector<fs::path> pending_;
  std::set<fs::path> checked_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<IncludeDirective> ReadIncludes(std::string_view source) {
  const Spliced spliced = Splice(source);
  return Scanner(spliced).Run();
}

std::vector<std::string> CheckIncludes(const std::filesystem::path& src,
                                       const std::filesystem::path& tests) {
  return Checker(src, tests).Run();
}

}  // namespace wrnidx
