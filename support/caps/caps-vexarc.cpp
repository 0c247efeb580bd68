// The settings file: per model, option values by id, read and written as a
// libxml2 document tree.
//
// A save replaces the file whole or not at all: where the directory takes
// it, the document goes into a temporary file beside the old one, which is
// then renamed into place; elsewhere the file is rewritten in place. A file
// that does not parse is refused and left as it is. The model's old block is
// taken out of the parsed document, so nothing inside another block (an
// option value naming the model, a file on one line) can take it along.
//
// Savers of the shared file queue on its companion "<path>.lock", which is
// never replaced, so that programs saving different models at the same
// time keep each other's blocks and none gives up while another saves.
// Where the companion cannot be had (a user without root, beside a shared
// file that no save has made), the saver queues on the file itself and
// looks it up again after each wait, since a saver with root may have
// renamed a new file into place meanwhile. Every saver also holds the file
// itself while it reads and writes it, and a load holds it shared: a load
// never sees a file half rewritten in place.
//
// Anyone may open the shared file and lock it, so no wait for a lock is
// longer than a few seconds: a load then gives up with its own warning (the
// settings program goes on with the defaults), a save with a failure, and a
// saver that cannot have the companion queues on the file alone. A saver
// whose file was replaced while it waited waits afresh for the new one.

#include <fcntl.h>
#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlstring.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/caps/caps-private.h"
#include "support/utils/printer-name.h"

namespace caps {
namespace {

// The file is outside data that any user may have written: no network, no
// messages of libxml2's own, no entity expansion.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

class Document {
 public:
  explicit Document(xmlDocPtr doc) : doc_(doc) {}
  ~Document() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  xmlDocPtr get() const { return doc_; }

 private:
  xmlDocPtr doc_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

const xmlChar* xml(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

// The value of an attribute: 0, 13 when it is missing, or 40 when libxml2
// could not copy it.
int attribute(xmlNode* node, const char* name, std::string* value) {
  xmlChar* text = xmlGetProp(node, xml(name));
  if (text == nullptr)
    return xmlHasProp(node, xml(name)) != nullptr ? VEXA_ERR_NO_MEMORY : VEXA_ERR_RESOURCE_KEY;
  value->assign(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return 0;
}

// The text an element holds directly. Entity references are not followed:
// a file defining its own entities gets no expansion out of them.
std::string text_of(const xmlNode* element) {
  std::string text;
  for (const xmlNode* n = element->children; n != nullptr; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr)
      text += reinterpret_cast<const char*>(n->content);
  }
  return text;
}

// A text the file can hold and give back: UTF-8 of characters XML allows.
bool storable(const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  std::size_t left = std::strlen(text);
  while (left > 0) {
    int length = left > 4 ? 4 : static_cast<int>(left);
    int c = xmlGetUTF8Char(at, &length);
    if (c < 0 || !xmlIsCharQ(c)) return false;
    at += length;
    left -= static_cast<std::size_t>(length);
  }
  return true;
}

int check_root(xmlDocPtr doc, xmlNode** root) {
  *root = xmlDocGetRootElement(doc);
  if (*root == nullptr) return VEXA_ERR_RESOURCE_EMPTY;
  return named(*root, "vexarc") ? 0 : VEXA_ERR_RESOURCE_KEY;
}

// The model's block among the root's children, or null; 13 when a block
// before it has no name.
int find_block(xmlNode* root, const char* model, xmlNode** block) {
  *block = nullptr;
  for (xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!named(n, "printer")) continue;
    std::string name;
    if (int result = attribute(n, "name", &name)) return result;
    if (name == model) {
      *block = n;
      return 0;
    }
  }
  return 0;
}

// The model's blocks: the reader takes the first, so none may stay behind
// the new one. 13 when a block has no name: they all come before the new
// block, where the reader needs their names.
int find_blocks(xmlNode* root, const char* model, std::vector<xmlNode*>* blocks) {
  for (xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!named(n, "printer")) continue;
    std::string name;
    if (int result = attribute(n, "name", &name)) return result;
    if (name == model) blocks->push_back(n);
  }
  return 0;
}

// The options of a block into the list; with `keep`, only those whose ids
// it holds.
int read_block(xmlNode* block, ContextNode** list, const SettingIds* keep) {
  ContextAdder adder(list);
  for (xmlNode* n = block->children; n != nullptr; n = n->next) {
    if (!named(n, "option")) continue;
    std::string id_text;
    int id;
    int result = attribute(n, "id", &id_text);
    if (keep != nullptr && result != VEXA_ERR_NO_MEMORY &&
        (result != 0 || !parse_int(id_text.c_str(), &id) || keep->count(id) == 0))
      continue;
    if (result != 0) return result;
    if (!parse_int(id_text.c_str(), &id)) return VEXA_ERR_RESOURCE_KEY;
    // Callers read values into 256-byte buffers.
    std::string value = text_of(n);
    if (value.empty() || value.size() >= kValueBufferSize) return VEXA_ERR_RESOURCE_VALUE;
    switch (adder.add(id, value.c_str())) {
      case ContextAdder::kAdded:
        break;
      case ContextAdder::kTooMany:
        return VEXA_ERR_RESOURCE_VALUE;
      default:
        return VEXA_ERR_NO_MEMORY;
    }
  }
  return 0;
}

bool add_text(xmlDocPtr doc, xmlNode* parent, const char* text) {
  xmlNode* node = xmlNewDocText(doc, xml(text));
  if (node == nullptr) return false;
  // A text beside another text is merged into it and freed.
  xmlAddChild(parent, node);
  return true;
}

// The model's new block, each option on its own line; records with an
// empty value are left out. Null with the reason in *result.
xmlNode* new_block(xmlDocPtr doc, const char* model, const ContextNode* list, int* result) {
  *result = VEXA_ERR_NO_MEMORY;
  xmlNode* block = xmlNewDocNode(doc, nullptr, xml("printer"), nullptr);
  if (block == nullptr) return nullptr;
  bool ok = xmlNewProp(block, xml("name"), xml(model)) != nullptr;
  std::size_t options = 0;
  for (const ContextNode* n = list; ok && n != nullptr; n = n->next) {
    if (n->value == nullptr || n->value[0] == '\0') continue;
    // No more than a reader takes.
    if (std::strlen(n->value) >= kValueBufferSize || !storable(n->value) ||
        ++options > kMaxOptions) {
      *result = VEXA_ERR_RESOURCE_VALUE;
      ok = false;
      break;
    }
    char id[16];
    (void)std::snprintf(id, sizeof id, "%d", n->id);
    xmlNode* option = xmlNewDocNode(doc, nullptr, xml("option"), nullptr);
    ok = option != nullptr && add_text(doc, block, "\n    ");
    if (option != nullptr) xmlAddChild(block, option);
    ok = ok && xmlNewProp(option, xml("id"), xml(id)) != nullptr && add_text(doc, option, n->value);
  }
  ok = ok && add_text(doc, block, "\n  ");
  if (!ok) {
    xmlFreeNode(block);
    return nullptr;
  }
  *result = 0;
  return block;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Sets a text node's content; an empty one goes.
void set_text(xmlNode* node, const std::string& text) {
  if (text.empty()) {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
  } else {
    xmlNodeSetContentLen(node, xml(text.c_str()), static_cast<int>(text.size()));
  }
}

// Takes a block out with its line: the blanks before it since the last line
// feed, and the line feed after it, as the writer puts them.
void remove_block(xmlNode* block) {
  xmlNode* before = block->prev;
  xmlNode* after = block->next;
  if (before != nullptr && before->type == XML_TEXT_NODE && before->content != nullptr) {
    std::string text = reinterpret_cast<const char*>(before->content);
    std::size_t end = text.size();
    while (end > 0 && blank(text[end - 1]))
      --end;
    if (end == 0 || text[end - 1] == '\n') set_text(before, text.substr(0, end));
  }
  if (after != nullptr && after->type == XML_TEXT_NODE && after->content != nullptr &&
      after->content[0] == '\n')
    set_text(after, reinterpret_cast<const char*>(after->content) + 1);
  xmlUnlinkNode(block);
  xmlFreeNode(block);
}

// Appends the block as the writer lays it out: after a line feed (the
// root's content starts with one), two blanks before it, a line feed after.
bool append_block(xmlDocPtr doc, xmlNode* root, xmlNode* block) {
  if (root->children == nullptr && !add_text(doc, root, "\n")) return false;
  if (!add_text(doc, root, "  ")) return false;
  xmlAddChild(root, block);
  return add_text(doc, root, "\n");
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Bytes {
  std::string text;
  bool failed = false;
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(text.data()); }
  std::size_t size() const { return text.size(); }
};

int collect(void* context, const char* data, int length) {
  auto* bytes = static_cast<Bytes*>(context);
  try {
    bytes->text.append(data, static_cast<std::size_t>(length));
  } catch (...) {
    bytes->failed = true;
    return -1;
  }
  return length;
}

// The document as text. libxml2 may leave out what it could not write, so
// every failure on the way counts.
bool serialise(xmlDocPtr doc, Bytes* out) {
  xmlSaveCtxtPtr save = xmlSaveToIO(collect, nullptr, out, "UTF-8", 0);
  if (save == nullptr) return false;
  bool ok = xmlSaveDoc(save, doc) >= 0;
  ok = xmlSaveClose(save) >= 0 && ok;
  return ok && !out->failed;
}

// The file at `fd` as a document, or null with 12 (it does not parse) or
// 40 in *result.
xmlDocPtr parse(int fd, int* result) {
  *result = VEXA_ERR_NO_MEMORY;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return nullptr;
  xmlDocPtr doc = xmlCtxtReadFd(context, fd, nullptr, nullptr, kParseOptions);
  // A file that does not parse has its error; libxml2 gives up without one
  // only where it ran out of memory.
  if (doc == nullptr && context->errNo != XML_ERR_OK && context->errNo != XML_ERR_NO_MEMORY)
    *result = VEXA_ERR_RESOURCE_FORMAT;
  xmlFreeParserCtxt(context);
  return doc;
}

// Whether the text holds the model's block with exactly the list's
// options: libxml2 leaves out what it could not allocate without a word.
bool holds_block(const Bytes& bytes, const char* model, const ContextNode* list) {
  Document doc(xmlReadMemory(bytes.text.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                             kParseOptions));
  xmlNode* root;
  xmlNode* block;
  if (doc.get() == nullptr || check_root(doc.get(), &root) != 0 ||
      find_block(root, model, &block) != 0 || block == nullptr)
    return false;
  const xmlNode* option = block->children;
  for (;; list = list->next) {
    while (list != nullptr && (list->value == nullptr || list->value[0] == '\0'))
      list = list->next;
    while (option != nullptr && !named(option, "option"))
      option = option->next;
    if (list == nullptr || option == nullptr) return list == nullptr && option == nullptr;
    std::string id;
    int number;
    if (attribute(const_cast<xmlNode*>(option), "id", &id) != 0 ||
        !parse_int(id.c_str(), &number) || number != list->id || text_of(option) != list->value)
      return false;
    option = option->next;
  }
}

// How long a lock that another program holds is waited for, and how often
// it is tried meanwhile.
constexpr long kLockWaitMs = 5000;
constexpr long kLockTryMs = 1;

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

enum class Lock { kHeld, kInUse, kNone };

// Takes a lock on `fd`: kHeld, kInUse when another program held one that
// excludes it for all of kLockWaitMs, kNone when the file takes no lock.
Lock lock(int fd, int operation) {
  const long end = now_ms() + kLockWaitMs;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return Lock::kHeld;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Lock::kNone;
    if (now_ms() >= end) return Lock::kInUse;
    const timespec pause{0, kLockTryMs * 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Rewrites the file through `fd` (opened for writing and locked). The room
// for the new content is taken first, so that a full disk fails the save
// before the old content is touched.
int rewrite_in_place(int fd, const Bytes& bytes) {
  const std::size_t size = bytes.size();
  struct stat st;
  if (fstat(fd, &st) != 0) return VEXA_ERR_FILE_ACCESS;
  if (static_cast<off_t>(size) > st.st_size && fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return VEXA_ERR_FILE_ACCESS;
  if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes.data(), size) ||
      ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0)
    return VEXA_ERR_FILE_ACCESS;
  return 0;
}

// Where the file goes when it replaces `path`.
struct Target {
  const char* path;
  mode_t bits;              // permission bits of the new file
  const struct stat* held;  // the file being replaced, or null
  int fd;                   // the replaced file, open for writing and locked; -1 none
  bool keep_links;          // rewrite a link's target instead of replacing the link
};

// Writes the bytes as the new file at `path`: a temporary file beside it
// renamed into place, or, where the directory takes none, in place.
int replace_file(const Target& target, const Bytes& bytes) {
  struct stat link;
  bool is_link = target.keep_links && lstat(target.path, &link) == 0 && S_ISLNK(link.st_mode);
  if (!is_link) {
    std::string temp = std::string(target.path) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd >= 0) {
      bool ok = write_all(fd, bytes.data(), bytes.size()) && fchmod(fd, target.bits) == 0;
      // Root keeps the old file's owner, as a rewrite in place would.
      if (ok && target.held != nullptr && geteuid() == 0)
        ok = fchown(fd, target.held->st_uid, target.held->st_gid) == 0;
      ok = fsync(fd) == 0 && ok;
      ok = close(fd) == 0 && ok;
      if (ok && rename(temp.c_str(), target.path) == 0) return 0;
      unlink(temp.c_str());
      return VEXA_ERR_FILE_ACCESS;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) return VEXA_ERR_FILE_ACCESS;
  }
  if (target.fd >= 0) return rewrite_in_place(target.fd, bytes);
  Descriptor fd(open(target.path, O_WRONLY | O_CREAT | O_CLOEXEC, target.bits));
  if (fd.get() < 0 || lock(fd.get(), LOCK_EX) != Lock::kHeld) return VEXA_ERR_FILE_ACCESS;
  return rewrite_in_place(fd.get(), bytes);
}

// Creates `path` as a copy of the model's default settings file, whole or
// not at all. Nothing is reported: a missing file is found by the caller.
void seed_from_default(const char* model, const char* path) {
  if (!utils::is_printer_name(model)) return;
  std::string source = std::string(kPrinterDir) + model + "/vexarc_" + model;
  Descriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return;
  std::string temp = std::string(path) + ".XXXXXX";
  Descriptor out(mkostemp(&temp[0], O_CLOEXEC));
  if (out.get() < 0) return;
  bool ok = true;
  unsigned char buffer[8192];
  for (;;) {
    ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!(ok = write_all(out.get(), buffer, static_cast<std::size_t>(n)))) break;
  }
  // Users without root save their settings in the shared file.
  ok = ok && fchmod(out.get(), 0666) == 0 && fsync(out.get()) == 0;
  out.reset();
  // link() does not replace a file that another saver made meanwhile.
  if (ok && link(temp.c_str(), path) != 0) ok = false;
  unlink(temp.c_str());
}

// Locks the savers' companion of the shared file, made on the first save
// that may make it; false when there is none to be had.
bool lock_companion(const char* path, Descriptor* companion) {
  const std::string name = std::string(path) + ".lock";
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  companion->reset(open(name.c_str(), flags | O_CREAT | O_EXCL, 0644));
  // Readable for everybody, whatever the umask: a lock needs no more.
  if (companion->get() >= 0) fchmod(companion->get(), 0644);
  if (companion->get() < 0) companion->reset(open(name.c_str(), flags));
  if (companion->get() >= 0 && lock(companion->get(), LOCK_EX) == Lock::kHeld) return true;
  companion->reset();
  return false;
}

// Opens the shared file for writing and locks it; the descriptor then names
// the file that is at `path`. A saver that holds the companion finds it so
// at once; one that does not may find that the file was replaced while it
// waited, each time after another save ended.
int open_locked(const char* path, Descriptor* fd, struct stat* held) {
  for (;;) {
    Descriptor readable(open(path, O_RDONLY | O_CLOEXEC));
    if (readable.get() < 0) return VEXA_ERR_NO_RESOURCE_FILE;
    fd->reset(open(path, O_RDWR | O_CLOEXEC));
    if (fd->get() < 0 || lock(fd->get(), LOCK_EX) != Lock::kHeld) return VEXA_ERR_FILE_ACCESS;
    struct stat now;
    if (fstat(fd->get(), held) != 0) return VEXA_ERR_FILE_ACCESS;
    if (stat(path, &now) == 0 && now.st_dev == held->st_dev && now.st_ino == held->st_ino) return 0;
  }
}

int save_shared(const char* model, const char* path, const ContextNode* list) {
  Descriptor companion;
  lock_companion(path, &companion);
  struct stat st;
  if (stat(path, &st) != 0 && errno == ENOENT) seed_from_default(model, path);

  Descriptor fd;
  struct stat held;
  int result = open_locked(path, &fd, &held);
  if (result != 0) return result;
  Document doc(parse(fd.get(), &result));
  if (doc.get() == nullptr) return result;
  xmlNode* root;
  std::vector<xmlNode*> old_blocks;
  if ((result = check_root(doc.get(), &root)) != 0 ||
      (result = find_blocks(root, model, &old_blocks)) != 0)
    return result;

  xmlNode* block = new_block(doc.get(), model, list, &result);
  if (block == nullptr) return result;
  for (xmlNode* old_block : old_blocks)
    remove_block(old_block);
  if (!append_block(doc.get(), root, block)) return VEXA_ERR_NO_MEMORY;
  Bytes bytes;
  if (!serialise(doc.get(), &bytes) || !holds_block(bytes, model, list)) return VEXA_ERR_NO_MEMORY;
  mode_t bits = geteuid() == 0 ? 0666 : (held.st_mode & 07777);
  return replace_file({path, bits, &held, fd.get(), true}, bytes);
}

int save_single(const char* model, const char* path, const ContextNode* list) {
  Document doc(xmlNewDoc(xml("1.0")));
  if (doc.get() == nullptr) return VEXA_ERR_NO_MEMORY;
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, xml("vexarc"), nullptr);
  if (root == nullptr) return VEXA_ERR_NO_MEMORY;
  xmlDocSetRootElement(doc.get(), root);
  int result;
  xmlNode* block = new_block(doc.get(), model, list, &result);
  if (block == nullptr) return result;
  if (!append_block(doc.get(), root, block)) return VEXA_ERR_NO_MEMORY;
  Bytes bytes;
  if (!serialise(doc.get(), &bytes) || !holds_block(bytes, model, list)) return VEXA_ERR_NO_MEMORY;
  // A print run's settings are its user's alone.
  return replace_file({path, 0600, nullptr, -1, false}, bytes);
}

}  // namespace

int load_settings(const char* model, const char* path, ContextNode** list, const SettingIds* keep) {
  Descriptor fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return VEXA_WARN_NO_VEXARC;
  // A saver without root rewrites the file in place while it holds it. (A
  // file system without locks is read as it is.)
  if (lock(fd.get(), LOCK_SH) == Lock::kInUse) return VEXA_WARN_VEXARC_IN_USE;
  QuietXml quiet;
  int result;
  Document doc(parse(fd.get(), &result));
  if (doc.get() == nullptr) return result;
  xmlNode* root;
  xmlNode* block;
  result = check_root(doc.get(), &root);
  if (result == 0) result = find_block(root, model, &block);
  if (result == 0 && block != nullptr) result = read_block(block, list, keep);
  if (result == 0 && *list == nullptr) result = VEXA_WARN_NO_VEXARC;
  return result;
}

}  // namespace caps

extern "C" {

int SaveVexarcFile(const char* model, const char* path, ContextNode* list, int mode) {
  return caps::no_throw([&]() -> int {
    if (model == nullptr || path == nullptr) return VEXA_ERR_UNEXPECTED;
    if (!caps::storable(model)) return VEXA_ERR_RESOURCE_VALUE;
    caps::QuietXml quiet;
    return mode == 1 ? caps::save_shared(model, path, list) : caps::save_single(model, path, list);
  });
}

int LoadVexarcFile(const char* model, const char* path, ContextNode** list) {
  return caps::no_throw([&]() -> int {
    if (model == nullptr || path == nullptr || list == nullptr) return VEXA_ERR_UNEXPECTED;
    return caps::load_settings(model, path, list, nullptr);
  });
}

}  // extern "C"
