/*
 * Writes small source trees to a temporary directory, runs CheckIncludes on them and compares the
 * complete list of problems it returns. WriteAllowedTree lays down a base tree in which every
 * include is allowed. The table test builds that tree anew for each case, adds the file of the
 * case, and expects one exact problem line or none; the last test checks the base tree alone. A
 * forbidden include slipped into the base tree would therefore show up in the table's cases as
 * well. The written files are only read as text, never compiled, so their contents need not fit
 * together as a program.
 */
#include "include_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_temp_dir.h"

namespace wrnidx {
namespace {

// A tree laid out like src/ whose includes all keep the rules, and the test helpers beside it.
void WriteAllowedTree(const ScopedTempDir& dir) {
  // The seam's own headers lead down to text/, the one folder host/ may include. The directories
  // are made by no separate step: WriteFile is relied on to create them.
  dir.WriteFile("src/host/host.h", "#pragma once\n#include \"host/console.h\"\n");
  dir.WriteFile("src/host/console.h", "#pragma once\n#include \"text/text.h\"\n");
  // Names host.h without its folder, so it has to be found beside the including file. A quoted
  // name that is found nowhere, such as "unistd.h" in a case below, is reported as a header beyond
  // the standard library instead.
  dir.WriteFile("src/host/system_host.h", "#pragma once\n#include <memory>\n#include \"host.h\"\n");
  // A shared host file that is not one of the three seam headers. The cases that reach into the
  // host from above include this file, and its system header is allowed only because it stands in
  // host/.
  dir.WriteFile("src/host/file_table.h", "#pragma once\n#include <sys/types.h>\n");
  // POSIX and Win32 headers stand side by side here: the system's headers are open to all of
  // host/, and the check does not ask whether one platform has both.
  dir.WriteFile("src/host/file_table.cc",
                "#include \"host/file_table.h\"\n#include <fcntl.h>\n#include <windows.h>\n");
  // The name console.h exists three times in the tree: in host/ and in each of the two rooms. An
  // include of it has to be resolved to the right one before any rule about rooms can be applied.
  dir.WriteFile("src/host/posix/console.h",
                "#pragma once\n#include <unistd.h>\n#include \"host/host.h\"\n");
  // The quoted "console.h" means the room's own header, since a quoted name is looked up first
  // beside the including file. The second include shows that a room may use the shared files of
  // host/ beyond the seam.
  dir.WriteFile("src/host/posix/console.cc",
                "#include \"console.h\"\n#include \"host/file_table.h\"\n");
  // Includes the shared header of its own file name, which must not be taken for the file itself
  // or for the header of the posix room.
  dir.WriteFile("src/host/win32/console.h",
                "#pragma once\n#include <windows.h>\n#include \"host/console.h\"\n");
  dir.WriteFile("src/text/text.h", "#pragma once\n#include <cstddef>\n");
  // A folder above the host may use it through a seam header. This file is also what a bare
  // "words.h" finds from another file of decode/.
  dir.WriteFile("src/decode/words.h", "#pragma once\n#include \"host/console.h\"\n");
  dir.WriteFile("src/headers/reader.h",
                "#pragma once\n#include \"decode/words.h\"\n#include \"host/host.h\"\n");
  // The target of most upward includes in the cases. It has to be allowed itself, or each of those
  // cases would get a second problem line.
  dir.WriteFile("src/index/reindex.h", "#pragma once\n#include \"headers/reader.h\"\n");
  // At the top of the folder order, so no other folder may include it. A case includes this .cc
  // file from index/, which shows that the rule goes by folder and not by the kind of file.
  dir.WriteFile("src/driver/main.cc",
                "#include \"index/reindex.h\"\n#include \"host/system_host.h\"\n");
  // Stands outside src/, so its own system header is not reported. A unit test may include it by
  // its bare name; the same include in index/x.cc is a problem.
  dir.WriteFile("tests/text_testing.h", "#pragma once\n#include <unistd.h>\n");
}

// Covers the spellings of an include, the file kinds read, and each rule with its exact message.
// The expected line number is that of the '#', from 1: an include joined over two lines by a
// backslash is reported at 1, and one that follows "int a;" at 2. The name appears as written,
// with its own delimiters and any "../" kept.
TEST(CheckIncludes, CatchesEveryFormOfABrokenRule) {
  // The problem normally starts with the same path as file. The exception is the include of t.def:
  // x.h is allowed to include it, and the line reported is the forbidden include inside t.def.
  struct Case {
    const char* name;
    std::string file;  // below src/
    std::string text;
    std::string problem;  // what the check reports, or "" when the include is allowed
  };
  // Each case that breaks a rule does so once, because only a single problem line can be expected.
  // A file in an unknown folder is reported without a line number, as in "tools/x.cc: not in a
  // known folder of src/", since the fault is its place and not an include.
  const Case kCases[] = {
      // An include of a folder above, however it is written.
      {"upward", "headers/x.h", "#include \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"blanks after #", "headers/x.h", "#  include \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"blanks and a tab before and after #", "headers/x.h",
       "int a;\n  #\tinclude \"index/reindex.h\"\n",
       "headers/x.h:2: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"comment between # and include", "headers/x.h",
       "# /* see */ include /* the */ \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"line joined at a backslash", "headers/x.h", "#include \\\n  \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"digraph of #", "headers/x.h", "%:include \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"relative path", "headers/x.h", "#include \"../index/reindex.h\"\n",
       "headers/x.h:1: \"../index/reindex.h\" is in index/, which headers/ may not include"},
      {"relative path through another folder", "headers/x.h",
       "#include \"../text/../index/reindex.h\"\n",
       "headers/x.h:1: \"../text/../index/reindex.h\" is in index/, which headers/ may not "
       "include"},
      {"angle brackets", "headers/x.h", "#include <index/reindex.h>\n",
       "headers/x.h:1: <index/reindex.h> is in index/, which headers/ may not include"},
      {"include_next", "headers/x.h", "#include_next <index/reindex.h>\n",
       "headers/x.h:1: <index/reindex.h> is in index/, which headers/ may not include"},
      {"import", "headers/x.h", "#import \"index/reindex.h\"\n",
       "headers/x.h:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"inside #if 0", "headers/x.h", "#if 0\n#include \"index/reindex.h\"\n#endif\n",
       "headers/x.h:2: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"index includes driver", "index/x.cc", "#include \"driver/main.cc\"\n",
       "index/x.cc:1: \"driver/main.cc\" is in driver/, which index/ may not include"},
      {"decode includes headers", "decode/x.cc", "#include \"headers/reader.h\"\n",
       "decode/x.cc:1: \"headers/reader.h\" is in headers/, which decode/ may not include"},
      {"text includes the seam", "text/x.h", "#include \"host/host.h\"\n",
       "text/x.h:1: \"host/host.h\" is in host/, which text/ may not include"},
      {"host includes index", "host/x.cc", "#include \"index/reindex.h\"\n",
       "host/x.cc:1: \"index/reindex.h\" is in index/, which host/ may not include"},
      {"a unit test is held to its folder", "headers/x_test.cc", "#include \"index/reindex.h\"\n",
       "headers/x_test.cc:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      // Every source and header file is read, and any file an include reaches.
      {".hpp", "headers/x.hpp", "#include \"index/reindex.h\"\n",
       "headers/x.hpp:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {".cpp", "headers/x.cpp", "#include \"index/reindex.h\"\n",
       "headers/x.cpp:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {".hh", "headers/x.hh", "#include \"index/reindex.h\"\n",
       "headers/x.hh:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {".cxx", "headers/x.cxx", "#include \"index/reindex.h\"\n",
       "headers/x.cxx:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {".inl", "headers/x.inl", "#include \"index/reindex.h\"\n",
       "headers/x.inl:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"upper-case .H", "headers/x.H", "#include \"index/reindex.h\"\n",
       "headers/x.H:1: \"index/reindex.h\" is in index/, which headers/ may not include"},
      {"file of any name that is included", "headers/x.h", "#include \"t.def\"\n",
       "headers/t.def:1: <unistd.h> is no header of the C++ standard library; only host/ "
       "includes the system's headers"},
      // Headers beyond the C++ standard library outside host/.
      {"POSIX threads", "index/x.cc", "#include <pthread.h>\n",
       "index/x.cc:1: <pthread.h> is no header of the C++ standard library; only host/ includes "
       "the system's headers"},
      {"terminal", "driver/x.cc", "#include <termios.h>\n",
       "driver/x.cc:1: <termios.h> is no header of the C++ standard library; only host/ includes "
       "the system's headers"},
      {"Win32", "index/x.cc", "#include <Windows.h>\n",
       "index/x.cc:1: <Windows.h> is no header of the C++ standard library; only host/ includes "
       "the system's headers"},
      {"compiler intrinsics", "decode/x.cc", "#include <immintrin.h>\n",
       "decode/x.cc:1: <immintrin.h> is no header of the C++ standard library; only host/ "
       "includes the system's headers"},
      {"system header in a folder", "text/x.cc", "#include <sys/stat.h>\n",
       "text/x.cc:1: <sys/stat.h> is no header of the C++ standard library; only host/ includes "
       "the system's headers"},
      {"C spelling of a standard header", "text/x.cc", "#include <stdio.h>\n",
       "text/x.cc:1: <stdio.h> is no header of the C++ standard library; only host/ includes "
       "the system's headers"},
      {"system header in quotes", "headers/x.cc", "#include \"unistd.h\"\n",
       "headers/x.cc:1: \"unistd.h\" is no header of the C++ standard library; only host/ "
       "includes the system's headers"},
      {"test helper in the tool", "index/x.cc", "#include \"text_testing.h\"\n",
       "index/x.cc:1: \"text_testing.h\" is no header of the C++ standard library; only host/ "
       "includes the system's headers"},
      // The host is reached through its seam.
      {"host part", "index/x.cc", "#include \"host/file_table.h\"\n",
       "index/x.cc:1: \"host/file_table.h\" is inside the host; above it only host/host.h, "
       "host/console.h and host/system_host.h are included"},
      {"host part by a relative path", "decode/x.cc", "#include \"../host/file_table.h\"\n",
       "decode/x.cc:1: \"../host/file_table.h\" is inside the host; above it only host/host.h, "
       "host/console.h and host/system_host.h are included"},
      {"host part in angle brackets", "driver/x.cc", "#include <host/file_table.h>\n",
       "driver/x.cc:1: <host/file_table.h> is inside the host; above it only host/host.h, "
       "host/console.h and host/system_host.h are included"},
      {"host part in a unit test", "headers/x_test.cc", "#include \"host/file_table.h\"\n",
       "headers/x_test.cc:1: \"host/file_table.h\" is inside the host; above it only "
       "host/host.h, host/console.h and host/system_host.h are included"},
      // Each host's room keeps to itself and the shared files of host/.
      {"posix room includes win32 room", "host/posix/x.cc", "#include \"host/win32/console.h\"\n",
       "host/posix/x.cc:1: \"host/win32/console.h\" is in host/win32/, which host/posix/ may not "
       "include"},
      {"win32 room includes posix room by a relative path", "host/win32/x.h",
       "#include \"../posix/console.h\"\n",
       "host/win32/x.h:1: \"../posix/console.h\" is in host/posix/, which host/win32/ may not "
       "include"},
      {"unit test in a room includes the other", "host/win32/x_test.cc",
       "#include <host/posix/console.h>\n",
       "host/win32/x_test.cc:1: <host/posix/console.h> is in host/posix/, which host/win32/ may "
       "not include"},
      {"shared host file includes posix room", "host/x.cc", "#include \"host/posix/console.h\"\n",
       "host/x.cc:1: \"host/posix/console.h\" is in host/posix/, which host/ may not include"},
      {"shared host file includes win32 room beside it", "host/x.h",
       "#include \"win32/console.h\"\n",
       "host/x.h:1: \"win32/console.h\" is in host/win32/, which host/ may not include"},
      {"shared host unit test includes a room", "host/x_test.cc",
       "#include \"host/win32/console.h\"\n",
       "host/x_test.cc:1: \"host/win32/console.h\" is in host/win32/, which host/ may not "
       "include"},
      {"room from above", "driver/x.cc", "#include \"host/posix/console.h\"\n",
       "driver/x.cc:1: \"host/posix/console.h\" is inside the host; above it only host/host.h, "
       "host/console.h and host/system_host.h are included"},
      {"room from a unit test above", "index/x_test.cc", "#include \"host/win32/console.h\"\n",
       "index/x_test.cc:1: \"host/win32/console.h\" is inside the host; above it only "
       "host/host.h, host/console.h and host/system_host.h are included"},
      {"file in an unknown room", "host/other/x.cc", "#include <cstdio>\n",
       "host/other/x.cc: not in a known folder of src/"},
      // Includes the check cannot hold to a folder.
      {"name from a macro", "index/x.cc", "#define PART <windows.h>\n#include PART\n",
       "index/x.cc:2: #include PART names no file; write it out"},
      {"outside src", "index/x.cc", "#include \"../../tests/text_testing.h\"\n",
       "index/x.cc:1: \"../../tests/text_testing.h\" is outside src/"},
      {"file in no folder", "x.h", "#pragma once\n", "x.h: not in a known folder of src/"},
      {"file in an unknown folder", "tools/x.cc", "#include <cstdio>\n",
       "tools/x.cc: not in a known folder of src/"},
      // Allowed.
      {"the seam and the standard library", "decode/x.cc",
       "#include <cstring>\n#include <vector>\n#include \"host/console.h\"\n#include \"words.h\"\n",
       ""},
      {"folders below", "driver/x.cc",
       "#include \"index/reindex.h\"\n#include \"headers/reader.h\"\n#include <text/text.h>\n", ""},
      {"unit test", "headers/x_test.cc",
       "#include <gtest/gtest.h>\n#include <sys/stat.h>\n#include \"text_testing.h\"\n"
       "#include \"host/system_host.h\"\n",
       ""},
      {"a room, itself and the shared host", "host/posix/x.cc",
       "#include <fcntl.h>\n#include \"host/posix/console.h\"\n#include \"console.h\"\n"
       "#include \"../file_table.h\"\n#include \"host/host.h\"\n",
       ""},
      {"no include in comments and literals", "index/x.cc",
       "// #include <windows.h>\n/* #include <windows.h>\n#include <windows.h> */\n"
       "const char* a = \"#include <windows.h>\";\nconst char* b = R\"x(\n#include "
       "<windows.h>\n)x\";\n"
       "int c = 1'000'000;\nchar d = '\"';\n",
       ""},
  };
  for (const Case& c : kCases) {
    // The cases share one assertion, so the name in the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // Made inside the loop so that no case sees the file of an earlier one. Many cases write
    // headers/x.h or index/x.cc, and a forbidden include left in one of them would add a problem
    // to a later case.
    ScopedTempDir dir("includes");
    WriteAllowedTree(dir);
    // Present in every case although its include is forbidden in headers/. The ending .def is not
    // one of a source or header file, so it is read only when an include reaches it; the other
    // cases thus also show that it is otherwise left alone.
    dir.WriteFile("src/headers/t.def", "#include <unistd.h>\n");
    // No case uses the path of a file in the allowed tree, so this adds a file and replaces none.
    // A new case has to keep to that, or it would change what the others' includes lead to within
    // its tree.
    dir.WriteFile("src/" + c.file, c.text);

    const std::vector<std::string> problems = CheckIncludes(dir.PathOf("src"), dir.PathOf("tests"));

    // An allowed case needs an empty list. A list holding one empty string would never equal the
    // result of a check that found nothing.
    const std::vector<std::string> expected =
        c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem};
    // Comparing whole lists also catches a problem reported twice or an unexpected one in another
    // file. A mismatch does not stop the loop, so the remaining cases still run.
    EXPECT_EQ(problems, expected);
  }
}

// Checks the base tree without t.def or a file of a case. When this fails together with many cases
// above, the cause is likely in the shared tree or in a rule it relies on, not in the cases.
TEST(CheckIncludes, AllowedTreeHasNoProblem) {
  ScopedTempDir dir("includes");
  WriteAllowedTree(dir);
  EXPECT_EQ(CheckIncludes(dir.PathOf("src"), dir.PathOf("tests")), std::vector<std::string>{});
}

}  // namespace
}  // namespace wrnidx
