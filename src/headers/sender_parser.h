#pragma once

#include "decode/encoded_words.h"
#include "headers/message_record.h"
#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// "From: "Name" <user@host>" gives fromFull "\"Name\" <user@host>", fromAddress "user@host"
// and fromName "Name". Decodes the line first and works on it in place; writes all three
// fields on every call. `length` is the line's length.
void ParseFrom(TextRef line, std::size_t length, MessageRecord& record, DecodeScratch& scratch,
               Console& console);

}  // namespace wrnidx
