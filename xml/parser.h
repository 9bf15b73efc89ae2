// The forward-scanning parser that fills an XMLDocument.
#pragma once

#include <cstddef>

namespace Marklet {

class XMLDocument;

// Parses `length` bytes of `text` into `document`, adding to what it holds.
// Returns 0, or the status of the first failing event: -2 declaration or
// DOCTYPE in the wrong state, -3 attribute out of order, -4 comment or
// CDATA unterminated or in the wrong state. Whatever was built before a
// failure stays in the document.
int ParseDocument(XMLDocument& document, const char* text, size_t length);

// The same parse taken strictly one byte at a time, without the bulk scans
// for attribute values and text. It exists so that tests and the fuzzer can
// hold the fast form against it.
int ParseDocumentBytewise(XMLDocument& document, const char* text, size_t length);

}  // namespace Marklet
