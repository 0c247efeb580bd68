// libxml2 reports some faults of a document (a text beyond its limits among
// them) and its running out of memory on its own error channels, whatever
// the parser's options say. The support libraries print nothing of
// libxml2's own: their callers get codes or the package's messages. So the
// channels are silent while an object of this class lives, and the
// caller's handlers come back after.
#ifndef VEXA_SUPPORT_UTILS_QUIET_XML_H
#define VEXA_SUPPORT_UTILS_QUIET_XML_H

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

namespace utils {

class QuietXml {
 public:
  QuietXml()
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, silent);
    xmlSetStructuredErrorFunc(nullptr, silent_structured);
  }
  ~QuietXml() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  QuietXml(const QuietXml&) = delete;
  QuietXml& operator=(const QuietXml&) = delete;

 private:
  // NOLINTNEXTLINE(cert-dcl50-cpp): libxml2's generic error handler is variadic
  static void silent(void*, const char*, ...) {}
  static void silent_structured(void*, xmlErrorPtr) {}

  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

}  // namespace utils

#endif  // VEXA_SUPPORT_UTILS_QUIET_XML_H
