// The registry readers on small "/etc/zutdrc" files in a private view of
// /etc, with their messages compared exactly.

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/utils/tests/utils-test-support.h"
#include "support/utils/vexa-utils.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

using utilstest::StderrOf;

constexpr char kRegistry[] = "/etc/zutdrc";

// The body goes in as it stands, without escaping, so the tests can pass markup, incomplete
// printers and elements in any order.
std::string RegistryFile(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<zutdrc>\n" + body + "</zutdrc>\n";
}

// An empty alias still writes the element, only without text. The readers report that differently
// from a missing element, so cases without one write their own markup.
std::string Printer(const std::string& name, const std::string& alias, const std::string& device) {
  return "  <printer name=\"" + name + "\">\n    <aliasname>" + alias +
         "</aliasname>\n    <devicepath>" + device +
         "</devicepath>\n    <fifopath>/var/zutd/zutlp0</fifopath>\n"
         "    <serverport>35586</serverport>\n  </printer>\n";
}

// The default printer is named before the printers, which GetDefaultAliasName needs in order to
// find the alias.
const std::string kTwoPrinters = RegistryFile("  <defaultprinter>vrk5120</defaultprinter>\n" +
                                              Printer("vrk5120", "lp", "/dev/usb/lp0") +
                                              Printer("vrk6000", "photo", "/dev/lp0"));

// A text the reader returned, freed; "(null)" for none.
std::string Take(char* text) {
  // Null becomes a text of its own, so that no result can be told from an empty one. The readers'
  // texts belong to the caller, and freeing null does nothing.
  std::string result = text != nullptr ? text : "(null)";
  std::free(text);
  return result;
}

// An array the reader returned, freed; {"(null)"} for none.
std::vector<std::string> Take(char** names) {
  if (names == nullptr) return {"(null)"};
  std::vector<std::string> result;
  // The array ends with a null pointer, and each name is an allocation of its own beside the
  // array. An array holding only that end gives an empty vector, which is not the same as no
  // array.
  for (char** n = names; *n != nullptr; ++n) {
    result.push_back(*n);
    std::free(*n);
  }
  std::free(names);
  return result;
}

class RegistryReaders : public private_root::Test {
 protected:
  // The ASSERT macros return without a value, so this helper has to be void.
  void Write(const std::string& text) { ASSERT_TRUE(private_root::WriteFile(kRegistry, text)); }
};

TEST_F(RegistryReaders, ReadersOfAWellFormedRegistry) {
  Write(kTwoPrinters);
  // All the calls share one capture, so the empty output at the end also shows that a lookup
  // without a match returns null silently.
  std::string out = StderrOf([] {
    EXPECT_EQ(Take(GetDefaultPrinter(1)), "vrk5120");
    EXPECT_EQ(Take(GetDefaultPrinter(0)), "vrk5120");  // its argument is ignored
    EXPECT_EQ(Take(GetDefaultAliasName(1)), "lp");
    // 0x30001 cut to its low 16 bits is 1, so it acts as 1 does, while 2 on the next line gives
    // nothing. The mode 0x10001 of GetModelListName below is cut in the same way.
    EXPECT_EQ(Take(GetDefaultAliasName(0x30001)), "lp");  // only the low 16 bits count
    EXPECT_EQ(Take(GetDefaultAliasName(2)), "(null)");
    EXPECT_EQ(Take(GetModelListName(1)), (std::vector<std::string>{"vrk5120", "vrk6000"}));
    EXPECT_EQ(Take(GetModelListName(0x10001)), (std::vector<std::string>{"vrk5120", "vrk6000"}));
    EXPECT_EQ(Take(GetSubListName("aliasname")), (std::vector<std::string>{"lp", "photo"}));
    EXPECT_EQ(Take(GetSubListName("devicepath")),
              (std::vector<std::string>{"/dev/usb/lp0", "/dev/lp0"}));
    EXPECT_EQ(Take(GetAliasName("vrk6000")), "photo");
    EXPECT_EQ(Take(GetAliasName("nothing")), "(null)");
    EXPECT_EQ(Take(GetModelName("photo")), "vrk6000");
    EXPECT_EQ(Take(GetModelName("nothing")), "(null)");
    EXPECT_EQ(CheckPrinterName("photo"), 0);
  });
  EXPECT_EQ(out, "");
}

TEST_F(RegistryReaders, AModelNameIsNoAlias) {
  Write(kTwoPrinters);
  // Only aliases are matched: "photo" is accepted in the test above, while the model name of a
  // registered printer is refused. Unlike the plain lookups, this check also prints a message when
  // it finds nothing.
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(CheckPrinterName("vrk5120"), 1); }),
            "VEXA Error: vrk5120 : Printer not found.\n");
}

// Mode 0 gives an empty list without even looking for the file.
TEST_F(RegistryReaders, ModelListWithAnotherModeIsEmpty) {
  // No registry is written in this test, so a reader that opened the file would print an error.
  // The result is an array without names and not null, which Take would turn into one "(null)"
  // entry.
  EXPECT_EQ(StderrOf([] { EXPECT_TRUE(Take(GetModelListName(0)).empty()); }), "");
}

TEST_F(RegistryReaders, EveryReaderReportsAMissingOrBrokenRegistry) {
  // The readers return texts, arrays or a status, so each is wrapped to give one string, with
  // "(null)" standing for failure. For the arrays that is the single entry Take makes from null,
  // and for CheckPrinterName it is the status 1.
  struct Reader {
    const char* name;
    std::string (*call)();
  } const readers[] = {
      {"GetDefaultPrinter", [] { return Take(GetDefaultPrinter(1)); }},
      {"GetDefaultAliasName", [] { return Take(GetDefaultAliasName(1)); }},
      {"GetModelListName", [] { return Take(GetModelListName(1)).front(); }},
      {"GetSubListName", [] { return Take(GetSubListName("aliasname")).front(); }},
      {"GetAliasName", [] { return Take(GetAliasName("vrk5120")); }},
      {"GetModelName", [] { return Take(GetModelName("lp")); }},
      {"CheckPrinterName", [] { return std::string(CheckPrinterName("lp") == 1 ? "(null)" : ""); }},
  };
  // The four states are no file, an empty file, a printer element that is never closed, and a
  // well-formed file with another root. The first three messages name the path; the last names the
  // root element that was expected.
  struct File {
    const char* content;  // null: no file
    const char* message;
  } const registries[] = {
      {nullptr, "VEXA Error: /etc/zutdrc : The resource file is not exist.\n"},
      {"", "VEXA Error: /etc/zutdrc : The resource file format is incorrect.\n"},
      {"<zutdrc><printer name=\"a\"></zutdrc>",
       "VEXA Error: /etc/zutdrc : The resource file format is incorrect.\n"},
      {"<vexarc/>", "VEXA Error: zutdrc : Resource option key is incorrect.\n"},
  };
  for (const File& registry : registries) {
    // Each round sets up its own state, so a null content removes any file that is there. In the
    // first round there may be none, and the result of the removal is ignored.
    if (registry.content != nullptr) {
      Write(registry.content);
    } else {
      (void)std::remove(kRegistry);
    }
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " on " +
                   (registry.content ? registry.content : "no file"));
      std::string result;
      // StderrOf returns the captured output, so the reader's own result comes out through the
      // captured variable.
      EXPECT_EQ(StderrOf([&] { result = reader.call(); }), registry.message);
      EXPECT_EQ(result, "(null)");
    }
  }
}

TEST_F(RegistryReaders, DefaultPrinterAfterThePrintersIsFoundButNotItsAlias) {
  Write(RegistryFile(Printer("vrk5120", "lp", "/dev/usb/lp0") +
                     "  <defaultprinter>vrk5120</defaultprinter>\n"));
  std::string out = StderrOf([] {
    EXPECT_EQ(Take(GetDefaultPrinter(1)), "vrk5120");
    // The alias is found only when the default printer is named before the printers, as in
    // kTwoPrinters. Here the order is reversed, and the result is null without a message, although
    // the registry is well-formed and the printer has an alias.
    EXPECT_EQ(Take(GetDefaultAliasName(1)), "(null)");
  });
  EXPECT_EQ(out, "");
}

TEST_F(RegistryReaders, EmptyOrMissingTexts) {
  // An element that is present but empty gives the "value" message, a printer without the element
  // asked for gives the "option key" message, and one without a name gives the "attribute"
  // message. A registry with no default printer at all is no error and prints nothing.
  struct Case {
    const char* what;
    std::string registry;
    std::string (*call)();
    const char* result;
    const char* message;
  } const cases[] = {
      {"empty default printer", RegistryFile("<defaultprinter></defaultprinter>"),
       [] { return Take(GetDefaultPrinter(1)); }, "(null)",
       "VEXA Error: defaultprinter : Resource value is incorrect.\n"},
      {"empty default printer, alias", RegistryFile("<defaultprinter/>"),
       [] { return Take(GetDefaultAliasName(1)); }, "(null)",
       "VEXA Error: defaultprinter : Resource value is incorrect.\n"},
      {"no default printer", RegistryFile(Printer("vrk5120", "lp", "d")),
       [] { return Take(GetDefaultPrinter(1)); }, "(null)", ""},
      {"printer without alias",
       RegistryFile("<printer name=\"vrk5120\"><devicepath>d</devicepath></printer>"),
       [] { return Take(GetAliasName("vrk5120")); }, "(null)",
       "VEXA Error: aliasname : Resource option key is incorrect.\n"},
      {"printer with an empty alias", RegistryFile(Printer("vrk5120", "", "d")),
       [] { return Take(GetAliasName("vrk5120")); }, "(null)",
       "VEXA Error: aliasname : Resource value is incorrect.\n"},
      {"default printer without a name",
       RegistryFile(
           "<defaultprinter>b</defaultprinter><printer><aliasname>x</aliasname></printer>" +
           Printer("b", "lp", "d")),
       [] { return Take(GetDefaultAliasName(1)); }, "(null)",
       "VEXA Error: <printer name= : Resource attribute is incorrect.\n"},
      // A nameless printer is passed over by the alias reader ...
      {"nameless printer before the one asked for",
       RegistryFile("<printer><aliasname>x</aliasname></printer>" + Printer("b", "lp", "d")),
       [] { return Take(GetAliasName("b")); }, "lp",
       "VEXA Error: <printer name= : Resource attribute is incorrect.\n"},
      // ... but ends the list of names.
      {"nameless printer in the model list",
       RegistryFile(Printer("a", "lp", "d") + "<printer><aliasname>x</aliasname></printer>" +
                    Printer("b", "lp2", "d")),
       [] {
         // The size and the first name are joined so that one string shows both: "1a" means that a
         // was kept and that b, behind the nameless printer, was not reached.
         auto names = Take(GetModelListName(1));
         return std::to_string(names.size()) + names.front();
       },
       "1a", "VEXA Error: <printer name= : Resource attribute is incorrect.\n"},
      {"a printer without an alias is passed over when looking for another",
       RegistryFile("<printer name=\"a\"/>" + Printer("b", "lp", "d")),
       [] { return Take(GetModelName("lp")); }, "b",
       "VEXA Error: aliasname : Resource option key is incorrect.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is written anew for each case, so none depends on the registry of the one before.
    Write(c.registry);
    std::string result;
    EXPECT_EQ(StderrOf([&] { result = c.call(); }), c.message);
    EXPECT_EQ(result, c.result);
  }
}

// Position i names the same printer in every list, also when a printer
// lacks one of the elements or has it twice.
TEST_F(RegistryReaders, SubListsStayParallelToThePrinters) {
  // Printer b has no alias, c has two and an empty device path, and a and d are complete. Since d
  // comes last, a slot skipped or doubled before it would move its entry.
  Write(RegistryFile(Printer("a", "lp", "/dev/usb/lp0") +
                     "<printer name=\"b\"><devicepath>/dev/lp1</devicepath></printer>"
                     "<printer name=\"c\"><aliasname>x</aliasname><aliasname>y</aliasname>"
                     "<devicepath></devicepath></printer>" +
                     Printer("d", "last", "/dev/lp3")));
  std::string out = StderrOf([] {
    EXPECT_EQ(Take(GetModelListName(1)), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The missing alias of b holds its place as an empty text, and of the two aliases of c only
    // the first is taken. A list without the placeholder would pair b with the alias of c.
    EXPECT_EQ(Take(GetSubListName("aliasname")), (std::vector<std::string>{"lp", "", "x", "last"}));
    EXPECT_EQ(Take(GetSubListName("devicepath")),
              (std::vector<std::string>{"/dev/usb/lp0", "/dev/lp1", "", "/dev/lp3"}));
    // An element name that no printer has still gives one empty text for each printer, not null,
    // so callers can index the list by printer as usual.
    EXPECT_EQ(Take(GetSubListName("nothing")), (std::vector<std::string>{"", "", "", ""}));
  });
  EXPECT_EQ(out, "");
}

TEST_F(RegistryReaders, ListsHoldEveryPrinter) {
  // The counts lie just below 128, at it and well beyond, so an array that stopped growing would
  // show as a short list.
  for (int count : {127, 128, 300}) {
    SCOPED_TRACE(count);
    std::string body;
    for (int i = 0; i < count; ++i)
      body += Printer("p" + std::to_string(i), "q" + std::to_string(i), "d");
    Write(RegistryFile(body));
    auto names = Take(GetModelListName(1));
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
    // The last name is checked as well as the size: for 127 printers it is "p126", which shows
    // that the end of the array is filled in the file's order.
    EXPECT_EQ(names.back(), "p" + std::to_string(count - 1));
    EXPECT_EQ(Take(GetSubListName("aliasname")).size(), static_cast<std::size_t>(count));
  }
}

// Texts come from the element's own text; an entity defined in the file is
// not expanded into it.
TEST_F(RegistryReaders, TextsAreNotExpandedFromEntities) {
  Write(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE zutdrc [<!ENTITY a \"xxxxxxxxxx\">]>\n"
      "<zutdrc><printer name=\"p&a;\"><aliasname>lp&a;<![CDATA[<raw>]]></aliasname></printer>"
      "</zutdrc>\n");
  // The reference in the name attribute adds nothing, so "p&a;" reads as "p", and the lookup on
  // the next line has to ask for that shortened name. In the alias the CDATA section counts as
  // text and is joined to "lp", its angle brackets kept.
  EXPECT_EQ(Take(GetModelListName(1)), (std::vector<std::string>{"p"}));
  EXPECT_EQ(Take(GetAliasName("p")), "lp<raw>");
}

// libxml2 prints nothing of its own: a registry it refuses, here for a text
// beyond its limit, gives the package's message alone.
TEST_F(RegistryReaders, LibxmlSaysNothingOfItsOwn) {
  // NOLINTNEXTLINE(bugprone-string-constructor): a name past libxml's limit on purpose
  Write(RegistryFile("<printer name=\"a\"><aliasname>" + std::string(10000001, 'x') +
                     "</aliasname></printer>"));
  std::string result;
  // The text is one character over libxml2's default limit of 10000000, so the whole document is
  // refused and reported like any malformed file. The comparison is exact, so a line from libxml2
  // beside the message would fail it.
  EXPECT_EQ(StderrOf([&] { result = Take(GetAliasName("a")); }),
            "VEXA Error: /etc/zutdrc : The resource file format is incorrect.\n");
  EXPECT_EQ(result, "(null)");
}

TEST_F(RegistryReaders, DriverLibraryPath) {
  // The content is not a loadable library on purpose: the call builds /usr/lib/lib, the name and
  // .so, and asks only whether that file exists.
  ASSERT_TRUE(private_root::WriteFile("/usr/lib/libvrkfake.so", "not a library"));
  EXPECT_EQ(Take(GetLibPrtPath("vrkfake")), "/usr/lib/libvrkfake.so");
  std::string result;
  EXPECT_EQ(StderrOf([&] { result = Take(GetLibPrtPath("vrknothing")); }),
            "VEXA Error: /usr/lib/libvrknothing.so : The resource file is not exist.\n");
  EXPECT_EQ(result, "(null)");
  // Refused whole rather than cut to another name.
  std::string long_name(250, 'x');
  // The path for this name would take 265 characters: 12 before it, 250 for the name and 3 after.
  // The message gives the name as it was passed, since there is no path to report.
  EXPECT_EQ(StderrOf([&] { result = Take(GetLibPrtPath(long_name.c_str())); }),
            "VEXA Error: " + long_name + " : The resource file is not exist.\n");
  EXPECT_EQ(result, "(null)");
  // A null name gives a null result, so callers need not check for it first.
  EXPECT_EQ(Take(GetLibPrtPath(nullptr)), "(null)");
}

TEST_F(RegistryReaders, FileChecks) {
  ASSERT_TRUE(private_root::WriteFile("/etc/vexa-check.xml", "<vexarc><printer/></vexarc>"));
  EXPECT_EQ(CheckExistFile("/etc/vexa-check.xml"), 0);
  EXPECT_EQ(StderrOf([] { EXPECT_EQ(CheckExistFile("/etc/none"), 1); }),
            "VEXA Error: /etc/none : The resource file is not exist.\n");

  // On success the parsed document is handed over through the second argument, and the caller has
  // to release it with xmlFreeDoc.
  xmlDoc* doc = nullptr;
  EXPECT_EQ(OverCheckXmlFile("/etc/vexa-check.xml", &doc, "vexarc"), 0);
  ASSERT_NE(doc, nullptr);
  xmlFreeDoc(doc);
  EXPECT_EQ(
      StderrOf([&] { EXPECT_EQ(OverCheckXmlFile("/etc/vexa-check.xml", &doc, "zutdrc"), 1); }),
      "VEXA Error: zutdrc : Resource option key is incorrect.\n");
  // The variable went into the failing call with the address of the document freed above. Null
  // here shows that a failure clears it, so a caller that looks at it afterwards cannot take it
  // for a document or free it twice.
  EXPECT_EQ(doc, nullptr);
}

}  // namespace
