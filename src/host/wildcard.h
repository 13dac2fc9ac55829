#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// DOS wildcard match without regard to a..z case: "*" matches any run of characters (also
// none), "?" exactly one. "*.fld" matches "Inbox.FLD" but not "Inbox.fld.old".
bool MatchesWildcard(TextView pattern, TextView name);

}  // namespace wrnidx
