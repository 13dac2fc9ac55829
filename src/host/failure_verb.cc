/*
 * Looks a failure label up in a fixed table, comparing text, and returns the verb beside it.
 */
#include "host/failure_verb.h"

#include "host/host.h"

namespace wrnidx {

namespace {

struct Verb {
  TextView label;
  TextView verb;
};

// Each verb must read on into a path after "cannot", hence "set the position in" and "start in".
constexpr Verb kVerbs[] = {
    {kLabelCreate, "create"},
    {kLabelOpen, "open"},
    {kLabelRead, "read"},
    {kLabelWrite, "write"},
    {kLabelSeek, "set the position in"},
    {kLabelClose, "close"},
    {kLabelDelete, "delete"},
    {kLabelSearch, "search"},
    {kLabelReplace, "replace"},
    {kLabelCurrentDirectory, "read the current directory"},
    {kLabelStart, "start in"},
};

}  // namespace

TextView FailureVerbOf(TextView label) {
  for (const Verb& verb : kVerbs) {
    if (SameText(label, verb.label)) {
      return verb.verb;
    }
  }
  // Keeps the line readable for a label without a row.
  return "use";
}

}  // namespace wrnidx
