// Holds the includes of src/ to the rules of include_rules.h. Usage:
//   check_includes <src directory> <directory of the test helpers>
// Prints every include that breaks a rule and exits with 1; exits with 0 when there is none.

#include <cstdio>

#include "include_rules.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: check_includes <src directory> <test helpers directory>\n");
    return 2;
  }
  const std::vector<std::string> problems = wrnidx::CheckIncludes(argv[1], argv[2]);
  for (const std::string& problem : problems) {
    std::printf("%s\n", problem.c_str());
  }
  return problems.empty() ? 0 : 1;
}
