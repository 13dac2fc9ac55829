#pragma once

#include "decode/encoded_words.h"
#include "headers/message_record.h"
#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Each parser gets the joined header line, name and colon still in front, and writes its one
// field of the record on every call. `length` is the line's length; a parser given a TextRef
// may change the line.

// From the first "<" to the end of the line; the empty text when there is none.
void ParseMessageId(TextView line, std::size_t length, MessageRecord& record);
// Decodes the line, then takes everything after the first space; "(null)" without a space.
void ParseSubject(TextRef line, std::size_t length, MessageRecord& record, DecodeScratch& scratch,
                  Console& console);
// Everything after the first space; the empty placeholder without a space.
void ParseReferences(TextView line, std::size_t length, MessageRecord& record);
void ParseXref(TextView line, std::size_t length, MessageRecord& record);
void ParseNewsgroups(TextView line, std::size_t length, MessageRecord& record);
// The decimal number after the first space (its leading digits); 0 without a space.
void ParseLines(TextRef line, std::size_t length, MessageRecord& record);

}  // namespace wrnidx
