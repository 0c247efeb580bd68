// The readers of the printer registry "/etc/zutdrc", read anew as a libxml2
// document on every call, and the file helpers they share.
//
// Texts are taken only from the text and CDATA children of an element or an
// attribute; entity references are never expanded, so a hostile registry
// cannot make a reader build huge texts.

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/utils/quiet-xml.h"
#include "support/utils/utils-private.h"

namespace utils {

char* copy_text(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* copy_text(const char* text) {
  return copy_text(text, std::strlen(text));
}

namespace {

constexpr char kRegistryRoot[] = "zutdrc";
constexpr char kNameAttribute[] = "<printer name=";
// No network, no DTD, no entity substitution, and no printing of libxml2's
// own diagnostics (QuietXml silences those the options do not): the
// reasons go out as the package's messages.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool is_element(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text and CDATA children of a node, joined; null when memory fails.
char* joined_text(const xmlNode* first) {
  std::size_t length = 0;
  for (const xmlNode* n = first; n != nullptr; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr)
      length += std::strlen(reinterpret_cast<const char*>(n->content));
  }
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) return nullptr;
  std::size_t at = 0;
  for (const xmlNode* n = first; n != nullptr; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr) {
      std::size_t part = std::strlen(reinterpret_cast<const char*>(n->content));
      std::memcpy(text + at, n->content, part);
      at += part;
    }
  }
  text[at] = '\0';
  return text;
}

// The outcome of fetching one text from the registry.
enum Fetch { kFetched, kAbsent, kEmpty, kNoMemory };

// The "name" attribute of a printer element.
Fetch printer_name(const xmlNode* printer, char** name) {
  *name = nullptr;
  for (const xmlAttr* a = printer->properties; a != nullptr; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), "name") != 0) continue;
    *name = joined_text(a->children);
    return *name != nullptr ? kFetched : kNoMemory;
  }
  return kAbsent;
}

// An element's text, or null after the message: 14 with the element's name
// when it is empty.
char* reported_text(const xmlNode* element) {
  char* text = joined_text(element->children);
  if (text == nullptr) {
    vexa_error(VEXA_ERR_NO_MEMORY, nullptr);
  } else if (text[0] == '\0') {
    std::free(text);
    text = nullptr;
    vexa_error(VEXA_ERR_RESOURCE_VALUE, reinterpret_cast<const char*>(element->name));
  }
  return text;
}

// The text of the first child element named `tag`, reported as the readers
// report it: 13 with the tag when there is none, 14 when it is empty.
char* child_text(const xmlNode* printer, const char* tag) {
  for (const xmlNode* n = printer->children; n != nullptr; n = n->next) {
    if (is_element(n, tag)) return reported_text(n);
  }
  vexa_error(VEXA_ERR_RESOURCE_KEY, tag);
  return nullptr;
}

// A printer's name, or null after the message for a missing one.
char* reported_printer_name(const xmlNode* printer) {
  char* name;
  switch (printer_name(printer, &name)) {
    case kFetched:
      return name;
    case kNoMemory:
      vexa_error(VEXA_ERR_NO_MEMORY, nullptr);
      return nullptr;
    default:
      vexa_error(VEXA_ERR_RESOURCE_ATTRIBUTE, kNameAttribute);
      return nullptr;
  }
}

// The registry's root element, or null after the message; the caller frees
// the document.
xmlNode* load_registry(const char* registry, xmlDoc** doc) {
  if (OverCheckXmlFile(registry, doc, kRegistryRoot) != 0) return nullptr;
  return xmlDocGetRootElement(*doc);
}

bool low_mode_is_one(int mode) {
  return (static_cast<unsigned>(mode) & 0xffffu) == 1;
}

// A growing null-terminated array of heap texts.
struct NameList {
  char** names = nullptr;
  std::size_t count = 0;
  std::size_t capacity = 0;

  bool start() {
    capacity = 128;
    names = static_cast<char**>(std::calloc(capacity, sizeof(char*)));
    return names != nullptr;
  }
  // Takes `name` (which may be null after a failed copy).
  bool add(char* name) {
    if (name == nullptr) return false;
    if (count + 1 == capacity) {
      auto grown = static_cast<char**>(std::realloc(names, 2 * capacity * sizeof(char*)));
      if (grown == nullptr) {
        std::free(name);
        return false;
      }
      names = grown;
      capacity *= 2;
    }
    names[count++] = name;
    names[count] = nullptr;
    return true;
  }
  void discard() {
    for (std::size_t i = 0; i < count; ++i)
      std::free(names[i]);
    std::free(names);
    names = nullptr;
  }
};

char** out_of_memory(NameList* list) {
  list->discard();
  vexa_error(VEXA_ERR_NO_MEMORY, nullptr);
  return nullptr;
}

}  // namespace

char* default_printer(const char* registry) {
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return nullptr;
  char* result = nullptr;
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!is_element(n, "defaultprinter")) continue;
    result = reported_text(n);
    break;
  }
  xmlFreeDoc(doc);
  return result;
}

char* default_alias_name(const char* registry, int mode) {
  if (!low_mode_is_one(mode)) return nullptr;
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return nullptr;
  // One walk: printers listed before the default printer's name are not
  // looked at.
  char* wanted = nullptr;
  char* result = nullptr;
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (wanted == nullptr) {
      if (!is_element(n, "defaultprinter")) continue;
      wanted = reported_text(n);
      if (wanted == nullptr) break;
      continue;
    }
    if (!is_element(n, "printer")) continue;
    char* name = reported_printer_name(n);
    if (name == nullptr) break;
    bool match = std::strcmp(name, wanted) == 0;
    std::free(name);
    if (match) {
      result = child_text(n, "aliasname");
      break;
    }
  }
  std::free(wanted);
  xmlFreeDoc(doc);
  return result;
}

char** model_list_name(const char* registry, int mode) {
  NameList list;
  if (!list.start()) return out_of_memory(&list);
  if (!low_mode_is_one(mode)) return list.names;
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) {
    list.discard();
    return nullptr;
  }
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!is_element(n, "printer")) continue;
    char* name;
    Fetch fetched = printer_name(n, &name);
    if (fetched == kAbsent) {
      vexa_error(VEXA_ERR_RESOURCE_ATTRIBUTE, kNameAttribute);
      break;
    }
    if (!list.add(name)) {
      xmlFreeDoc(doc);
      return out_of_memory(&list);
    }
  }
  xmlFreeDoc(doc);
  return list.names;
}

char** sub_list_name(const char* registry, const char* tag) {
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return nullptr;
  NameList list;
  if (!list.start()) {
    xmlFreeDoc(doc);
    return out_of_memory(&list);
  }
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!is_element(n, "printer")) continue;
    const xmlNode* child = n->children;
    while (child != nullptr && !(tag != nullptr && is_element(child, tag)))
      child = child->next;
    char* text = child != nullptr ? joined_text(child->children) : copy_text("");
    if (!list.add(text)) {
      xmlFreeDoc(doc);
      return out_of_memory(&list);
    }
  }
  xmlFreeDoc(doc);
  return list.names;
}

char* alias_name(const char* registry, const char* printer) {
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return nullptr;
  char* result = nullptr;
  for (const xmlNode* n = root->children; n != nullptr && result == nullptr; n = n->next) {
    if (!is_element(n, "printer")) continue;
    char* name = reported_printer_name(n);
    if (name == nullptr) continue;
    if (printer != nullptr && std::strcmp(name, printer) == 0) result = child_text(n, "aliasname");
    std::free(name);
  }
  xmlFreeDoc(doc);
  return result;
}

char* model_name(const char* registry, const char* alias) {
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return nullptr;
  char* result = nullptr;
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!is_element(n, "printer")) continue;
    char* text = child_text(n, "aliasname");
    if (text == nullptr) continue;
    bool match = alias != nullptr && std::strcmp(text, alias) == 0;
    std::free(text);
    if (match) {
      result = reported_printer_name(n);
      break;
    }
  }
  xmlFreeDoc(doc);
  return result;
}

int check_printer_name(const char* registry, const char* alias) {
  xmlDoc* doc = nullptr;
  xmlNode* root = load_registry(registry, &doc);
  if (root == nullptr) return 1;
  bool found = false;
  for (const xmlNode* n = root->children; n != nullptr && !found; n = n->next) {
    if (!is_element(n, "printer")) continue;
    char* text = child_text(n, "aliasname");
    if (text == nullptr) continue;
    found = alias != nullptr && std::strcmp(text, alias) == 0;
    std::free(text);
  }
  xmlFreeDoc(doc);
  if (found) return 0;
  vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, alias);
  return 1;
}

}  // namespace utils

extern "C" {

int CheckExistFile(const char* path) {
  int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    vexa_error(VEXA_ERR_NO_RESOURCE_FILE, path);
    return 1;
  }
  close(fd);
  return 0;
}

int OverCheckXmlFile(const char* path, xmlDoc** doc, const char* root) {
  if (doc == nullptr) return 1;
  *doc = nullptr;
  if (CheckExistFile(path) != 0) return 1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vexa_error(VEXA_ERR_NO_RESOURCE_FILE, path);
    return 1;
  }
  xmlDoc* parsed;
  {
    utils::QuietXml quiet;
    parsed = xmlReadFd(fd, nullptr, nullptr, utils::kParseOptions);
  }
  close(fd);
  if (parsed == nullptr) {
    vexa_error(VEXA_ERR_RESOURCE_FORMAT, path);
    return 1;
  }
  const xmlNode* top = xmlDocGetRootElement(parsed);
  if (top == nullptr) {
    xmlFreeDoc(parsed);
    vexa_error(VEXA_ERR_RESOURCE_EMPTY, path);
    return 1;
  }
  if (root == nullptr || !utils::is_element(top, root)) {
    xmlFreeDoc(parsed);
    vexa_error(VEXA_ERR_RESOURCE_KEY, root);
    return 1;
  }
  *doc = parsed;
  return 0;
}

char* GetLibPrtPath(const char* name) {
  if (name == nullptr) return nullptr;
  char path[256];
  int length = std::snprintf(path, sizeof path, "/usr/lib/lib%s.so", name);
  // A name too long for the path is refused, never cut to another name.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    vexa_error(VEXA_ERR_NO_RESOURCE_FILE, name);
    return nullptr;
  }
  if (CheckExistFile(path) != 0) return nullptr;
  char* result = utils::copy_text(path);
  if (result == nullptr) vexa_error(VEXA_ERR_NO_MEMORY, nullptr);
  return result;
}

char* GetDefaultPrinter(int) {
  return utils::default_printer(utils::kZutdrcPath);
}
char* GetDefaultAliasName(int mode) {
  return utils::default_alias_name(utils::kZutdrcPath, mode);
}
char** GetModelListName(int mode) {
  return utils::model_list_name(utils::kZutdrcPath, mode);
}
char** GetSubListName(const char* tag) {
  return utils::sub_list_name(utils::kZutdrcPath, tag);
}
char* GetAliasName(const char* printer) {
  return utils::alias_name(utils::kZutdrcPath, printer);
}
char* GetModelName(const char* alias) {
  return utils::model_name(utils::kZutdrcPath, alias);
}
int CheckPrinterName(const char* alias) {
  return utils::check_printer_name(utils::kZutdrcPath, alias);
}

}  // extern "C"
