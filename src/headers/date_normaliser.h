#pragma once

#include <cstddef>

#include "headers/message_record.h"
#include "text/bounded_text.h"

namespace wrnidx {

// "Date: Tue, 5 Mar 2002 10:11:12 +0100" gives date "2002-03-05" and time "10:11:12".
// Writes both fields on every call, whatever the line holds. `length` is the line's length.
void ParseDate(TextView line, std::size_t length, MessageRecord& record);
// "JAN" gives "01" ... "DEC" gives "12", anything else "error". `code` may be `name` itself.
void MonthCode(TextView name, TextRef code);

}  // namespace wrnidx
