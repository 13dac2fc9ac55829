#pragma once

#include "text/bounded_text.h"

namespace wrnidx {

// The verb that tells standard error what failed, for the label of a failure line:
// "Cannot set position in file" gives "set the position in"; an unknown label "use".
TextView FailureVerbOf(TextView label);

}  // namespace wrnidx
