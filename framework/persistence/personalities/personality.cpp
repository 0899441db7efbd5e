// Personalities: the configuration file read into a flat node list, the definitions built
// from it and kept in the process-wide list, and the lookups over that list.
#include <corbel/personality.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <corbel/log.h>

#include "framework/persistence/personalities/personality_internal.h"
#include "framework/persistence/tables/shutdown_steps.h"

namespace {

// The definitions of every configuration loaded; created by InitPersonality.
Vector *gv_personalityDefnVect = nullptr;

// Returns a heap copy that the caller frees with std::free, and passes a NULL text through as NULL
// so optional attributes can stay unset.
char *CopyText(const char *text) {
  return text != nullptr ? strdup(text) : nullptr;
}

// Compares without regard to case, so "TableID" matches "tableid"; a NULL name never matches.
bool NameIs(const char *name, const char *wanted) {
  return name != nullptr && strcasecmp(name, wanted) == 0;
}

// Frees each attribute's name, value and record, then the attribute vector and the node, so it
// also cleans up a node that was only partly built.
void FreeDoNode(DoNode *node) {
  if (node == nullptr) return;
  for (VectorNode *n = ElementAt(node->attributes, 0); n != nullptr; n = n->next) {
    auto *attribute = static_cast<DoNodeAttribute *>(n->element);
    std::free(attribute->name);
    std::free(attribute->value);
    std::free(attribute);
  }
  if (node->attributes != nullptr) FreeVector(node->attributes);
  std::free(node->attributes);
  std::free(node->name);
  std::free(node);
}

// Leaves `dominantTable` alone: it points at the owning personality's string, which
// FreePersonality frees.
void FreeConstituent(ConstituentTable *constituent) {
  std::free(constituent->tableId);
  std::free(constituent->fkConstraintId);
  std::free(constituent);
}

// Releases the constituents first, then the vector holding them, then the personality's own
// strings.
void FreePersonality(PersonalityDefn *personality) {
  for (VectorNode *n = ElementAt(personality->constituentTableVect, 0); n != nullptr; n = n->next)
    FreeConstituent(static_cast<ConstituentTable *>(n->element));
  if (personality->constituentTableVect != nullptr) FreeVector(personality->constituentTableVect);
  std::free(personality->constituentTableVect);
  std::free(personality->personalityName);
  std::free(personality->dominantTable);
  std::free(personality->description);
  std::free(personality);
}

// What reading a constituent's attributes gave.
enum class Constituent {
  // Kept and added to the personality even though `tableId` stays NULL; name lists skip it because
  // it has no text.
  kTable,        // names a table
  kPlaceholder,  // "tableindex" 0 ended the reading before any "tableid": the dominant table
  kDominant,     // names the dominant table: dropped
  kNoTable,      // names no table (no or an empty "tableid"): left out
};

// Reads a constituent's attributes in order into `constituent`.
Constituent ReadConstituent(const DoNode *node, ConstituentTable *constituent) {
  const auto named = [&] {
    return constituent->tableId != nullptr && *constituent->tableId != '\0' ? Constituent::kTable
                                                                           : Constituent::kNoTable;
  };
  for (VectorNode *n = ElementAt(node->attributes, 0); n != nullptr; n = n->next) {
    const auto *attribute = static_cast<const DoNodeAttribute *>(n->element);
    if (NameIs(attribute->name, "tableindex")) {
      if (std::strcmp(attribute->value, "0") == 0)
        return constituent->tableId == nullptr ? Constituent::kPlaceholder : named();
      const char *end = attribute->value + std::strlen(attribute->value);
      int32_t index = 0;
      // The whole value must parse: "12x" leaves `ptr` at "x", so an error is logged and
      // `tableIndex` keeps its earlier value, 0 from calloc if none was set.
      const auto parsed = std::from_chars(attribute->value, end, index);
      if (parsed.ec != std::errc() || parsed.ptr != end)
        LogError("tableindex %s is not a number.\n", attribute->value);
      else
        constituent->tableIndex = index;
    } else if (NameIs(attribute->name, "tableid")) {
      // The match ignores case, so a constituent that repeats the dominant table in other letter
      // case is still dropped.
      if (constituent->dominantTable != nullptr &&
          strcasecmp(attribute->value, constituent->dominantTable) == 0)
        return Constituent::kDominant;
      // A repeated "tableid" replaces the earlier copy, freeing it so nothing leaks.
      std::free(constituent->tableId);
      constituent->tableId = CopyText(attribute->value);
    } else if (NameIs(attribute->name, "fkconstraint_id")) {
      std::free(constituent->fkConstraintId);
      constituent->fkConstraintId = CopyText(attribute->value);
    } else if (NameIs(attribute->name, "mandatory")) {
      // Only "false" in any case clears the flag; "no", "0" or "" all give 1, and an absent
      // attribute leaves the 0 from calloc.
      constituent->mandatory = strcasecmp(attribute->value, "false") == 0 ? 0 : 1;
    }
  }
  return named();
}

bool HasText(const char *text) { return text != nullptr && *text != '\0'; }

// A new personality from its "PersonalityConfiguration" node, without constituents.
PersonalityDefn *NewPersonality(const DoNode *node) {
  // calloc leaves every text field NULL, so attributes the node lacks stay unset and
  // FreePersonality can free them blindly.
  auto *personality = static_cast<PersonalityDefn *>(std::calloc(1, sizeof(PersonalityDefn)));
  if (personality == nullptr) return nullptr;
  personality->constituentTableVect = CreateVector();
  if (personality->constituentTableVect == nullptr) {
    std::free(personality);
    return nullptr;
  }
  for (VectorNode *n = ElementAt(node->attributes, 0); n != nullptr; n = n->next) {
    const auto *attribute = static_cast<const DoNodeAttribute *>(n->element);
    // Picks the field an attribute fills; other attribute names are ignored, and a repeated one
    // replaces the earlier value.
    char **field = NameIs(attribute->name, "personalityname")   ? &personality->personalityName
                   : NameIs(attribute->name, "description")     ? &personality->description
                   : NameIs(attribute->name, "dominanttableid") ? &personality->dominantTable
                                                                : nullptr;
    if (field == nullptr) continue;
    std::free(*field);
    *field = CopyText(attribute->value);
  }
  return personality;
}

// A new array of copies of the texts, ended by "" and NULL; NULL when memory runs out.
template <typename Visit>
char **TextList(Visit &&visit) {
  std::vector<const char *> texts;
  visit(texts);
  // Two slots beyond the texts hold the "" ender and the NULL ender. Example: two texts give four
  // slots: copy, copy, "", NULL.
  auto **list = static_cast<char **>(std::calloc(texts.size() + 2, sizeof(char *)));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    list[i] = strdup(texts[i]);
    if (list[i] == nullptr) {
      // The failed slot is still NULL from calloc, so FreePersonalityTextList stops there and
      // frees only the copies already made.
      FreePersonalityTextList(list);
      return nullptr;
    }
  }
  list[texts.size()] = strdup("");
  if (list[texts.size()] == nullptr) {
    FreePersonalityTextList(list);
    return nullptr;
  }
  return list;
}

template <typename Visit>
void ForEachPersonality(Visit &&visit) {
  for (VectorNode *n = ElementAt(gv_personalityDefnVect, 0); n != nullptr; n = n->next)
    visit(static_cast<PersonalityDefn *>(n->element));
}

}  // namespace

extern "C" {

// Calling it again while the list exists returns 1 at once, so the shutdown step is registered
// only once. Returns 99 when the list cannot be allocated.
int InitPersonality(void) {
  LogTrace("@@@ Inside InitPersonality @@@\n");
  if (gv_personalityDefnVect != nullptr) return 1;
  gv_personalityDefnVect = CreateVector();
  if (gv_personalityDefnVect == nullptr) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return 99;
  }
  // Ties the list's lifetime to shutdown so the definitions are freed even if no one calls
  // FreeAllPersonalityDefns.
  corbel::persistence::AddShutdownStep(FreeAllPersonalityDefns);
  return 1;
}

void FreeAllPersonalityDefns(void) {
  LogTrace("@@@ Inside FreeAllPersonalityDefns @@@\n");
  if (gv_personalityDefnVect == nullptr) return;
  ForEachPersonality(FreePersonality);
  FreeVector(gv_personalityDefnVect);
  std::free(gv_personalityDefnVect);
  // Clearing the pointer lets a later InitPersonality build a fresh list and makes a second call
  // here do nothing.
  gv_personalityDefnVect = nullptr;
  corbel::persistence::ForgetIndexTables();
}

Vector *GetPersonalityDefnList(void) {
  return gv_personalityDefnVect;
}

int CreatePersonalityFromXMLFile(const char *path) {
  LogTrace("@@@ Inside CreatePersonalityFromXMLFile @@@\n");
  Vector *nodes = CreateVector();
  if (nodes == nullptr) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return 99;
  }
  // NONET stops libxml from fetching anything over the network; NOERROR and NOWARNING silence
  // libxml's own reports, leaving the single log line below. A NULL path skips parsing and takes
  // the failure branch.
  xmlDoc *document =
      path != nullptr
          ? xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
          : nullptr;
  if (document == nullptr) {
    LogError("Could not parse file %s\n", path != nullptr ? path : "(null)");
    std::free(nodes);
    return 0;
  }
  xmlNode *root = xmlDocGetRootElement(document);
  // Traversal starts at the root's children, so the root element itself never becomes a DoNode.
  if (root != nullptr)
    TraverseNodes(reinterpret_cast<CorbelXmlDocument *>(document),
                  reinterpret_cast<CorbelXmlElement *>(root->children), nodes);
  // The DoNodes hold their own copies of names and values, so the tree can be freed before the
  // list is used.
  xmlFreeDoc(document);
  // Both builders read the same flat list; their results are not checked, so 1 is returned once
  // the file has parsed.
  CreateIndexTable(nodes);
  CreateAndAddPersonalityDefn(nodes);
  FreeDoNodeList(nodes);
  std::free(nodes);
  return 1;
}

// Depth first, each element before its descendants and then its next sibling: <P><C/><C/></P><P/>
// yields P, C, C, P. Text and comment nodes are skipped along with anything under them. The call
// sits before `&& ok`, so one failure does not stop the walk but still yields false.
bool TraverseNodes(CorbelXmlDocument *document, CorbelXmlElement *node, Vector *nodeList) {
  LogTrace("@@@ Inside TraverseNodes @@@\n");
  bool ok = true;
  for (auto *n = reinterpret_cast<xmlNode *>(node); n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    ok = CreateDoNodeAndSave(document, reinterpret_cast<CorbelXmlElement *>(n), nodeList) && ok;
    ok = TraverseNodes(document, reinterpret_cast<CorbelXmlElement *>(n->children), nodeList) && ok;
  }
  return ok;
}

bool CreateDoNodeAndSave(CorbelXmlDocument *document, CorbelXmlElement *element, Vector *nodeList) {
  LogTrace("@@@ Inside CreateDoNodeAndSave @@@\n");
  auto *xml = reinterpret_cast<xmlNode *>(element);
  auto *node = static_cast<DoNode *>(std::calloc(1, sizeof(DoNode)));
  // Any missing input marks failure, which skips the attribute loop and goes straight to the
  // clean-up below.
  bool ok = node != nullptr && xml != nullptr && nodeList != nullptr;
  if (ok) {
    node->name = strdup(reinterpret_cast<const char *>(xml->name));
    node->attributes = CreateVector();
    ok = node->name != nullptr && node->attributes != nullptr;
  }
  for (xmlAttr *a = ok ? xml->properties : nullptr; a != nullptr && ok; a = a->next) {
    auto *attribute = static_cast<DoNodeAttribute *>(std::calloc(1, sizeof(DoNodeAttribute)));
    if (attribute == nullptr) {
      ok = false;
      break;
    }
    // The last argument expands entity references into the text; an attribute with no value is
    // stored as "" so later strcmp calls never see NULL.
    xmlChar *value = xmlNodeListGetString(reinterpret_cast<xmlDoc *>(document), a->children, 1);
    attribute->name = strdup(reinterpret_cast<const char *>(a->name));
    attribute->value = strdup(value != nullptr ? reinterpret_cast<const char *>(value) : "");
    xmlFree(value);
    ok = attribute->name != nullptr && attribute->value != nullptr &&
         AddElementValue(node->attributes, attribute);
    // An attribute that could not be added is freed here; those already added are freed with the
    // node by FreeDoNode.
    if (!ok) {
      std::free(attribute->name);
      std::free(attribute->value);
      std::free(attribute);
    }
  }
  if (!ok || !AddElementValue(nodeList, node)) {
    LogError("Cannot Add doNode into doNodeVect.\n");
    FreeDoNode(node);
    return false;
  }
  return true;
}

// Frees every node and empties the vector, but the Vector structure itself stays for the caller to
// free.
void FreeDoNodeList(Vector *nodeList) {
  for (VectorNode *n = ElementAt(nodeList, 0); n != nullptr; n = n->next)
    FreeDoNode(static_cast<DoNode *>(n->element));
  if (nodeList != nullptr) FreeVector(nodeList);
}

int CreateAndAddPersonalityDefn(Vector *nodeList) {
  LogTrace("@@@ Inside CreateAndAddPersonalityDefn @@@\n");
  // Works on the order TraverseNodes gives: each "PersonalityConfiguration" node is followed
  // directly by its "ConstituentTable" nodes.
  VectorNode *n = ElementAt(nodeList, 0);
  while (n != nullptr) {
    const auto *node = static_cast<const DoNode *>(n->element);
    // Advancing before any checks lets the inner loop below continue from the node after the
    // personality.
    n = n->next;
    if (!NameIs(node->name, "PersonalityConfiguration")) continue;
    PersonalityDefn *personality = NewPersonality(node);
    if (personality == nullptr) {
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      return 99;
    }
    // A personality needs a name and a dominant table: without them it would be an empty
    // entry in the middle of the name and table lists. It is left out with its constituents.
    const bool whole = HasText(personality->personalityName) && HasText(personality->dominantTable);
    if (!whole) {
      LogError("PersonalityConfiguration %s has no %s: left out.\n",
               HasText(personality->personalityName) ? personality->personalityName : "(unnamed)",
               HasText(personality->personalityName) ? "dominanttableid" : "personalityname");
    }
    // Counts every constituent of the run, dropped ones included, so the number in the log matches
    // the constituent's place in the file.
    int position = 0;
    // The run is still consumed when the personality is left out, so its constituents are skipped
    // rather than read as stray nodes.
    for (;
         n != nullptr && NameIs(static_cast<const DoNode *>(n->element)->name, "ConstituentTable");
         n = n->next, ++position) {
      if (!whole) continue;
      auto *constituent = static_cast<ConstituentTable *>(std::calloc(1, sizeof(ConstituentTable)));
      if (constituent == nullptr) {
        LogError("MEMORY_ALLOCATION_FAILURE\n");
        FreePersonality(personality);
        return 99;
      }
      // Borrowed so ReadConstituent can recognise the dominant table; the constituent does not own
      // this string.
      constituent->dominantTable = personality->dominantTable;
      const Constituent read = ReadConstituent(static_cast<const DoNode *>(n->element), constituent);
      if (read == Constituent::kNoTable) {
        LogError("ConstituentTable %d of personality %s names no table: left out.\n", position,
                 personality->personalityName);
      }
      // Placeholders pass this test and are stored with no table name.
      if (read == Constituent::kNoTable || read == Constituent::kDominant) {
        FreeConstituent(constituent);
        continue;
      }
      if (!AddElementValue(personality->constituentTableVect, constituent)) {
        LogError("Cannot Add constituent table %s into constituentTableVect.\n",
                 constituent->tableId != nullptr ? constituent->tableId : "");
        FreeConstituent(constituent);
        FreePersonality(personality);
        // Personalities already added stay in the process-wide list on any early return; only the
        // current one is freed.
        return 0;
      }
    }
    if (!whole) {
      FreePersonality(personality);
      continue;
    }
    if (!AddPersonalityDefn(personality)) {
      LogError("Cannot Add personality %s into gv_personalityDefnVect.\n",
               personality->personalityName != nullptr ? personality->personalityName : "");
      FreePersonality(personality);
      return 0;
    }
  }
  return 1;
}

bool AddPersonalityDefn(PersonalityDefn *personality) {
  LogTrace("@@@ Inside AddPersonalityDefn @@@\n");
  // Fails when InitPersonality has not run, so definitions are only stored after it.
  return gv_personalityDefnVect != nullptr && personality != nullptr &&
         AddElementValue(gv_personalityDefnVect, personality);
}

PersonalityDefn *GetPersonalityDefn(const char *personalityName) {
  LogTrace("@@@ Inside GetPersonalityDefn @@@\n");
  if (personalityName == nullptr) {
    LogError("Cannot get personality.  Personality name is NULL\n");
    return nullptr;
  }
  PersonalityDefn *found = nullptr;
  // The match is exact and case-sensitive, and the first match wins if names repeat. The pointer
  // returned stays owned by the list and is freed with it.
  ForEachPersonality([&](PersonalityDefn *p) {
    if (found == nullptr && p->personalityName != nullptr &&
        std::strcmp(p->personalityName, personalityName) == 0)
      found = p;
  });
  if (found == nullptr)
    LogError("Personality %s not found in gv_personalityDefnVect\n", personalityName);
  return found;
}

int PrintPersonalityDefn(const char *personalityName) {
  LogTrace("@@@ Inside PrintPersonalityDefn @@@\n");
  if (personalityName == nullptr) {
    LogError("Cannot print personality definition.  PersonalityName is NULL\n");
    return 0;
  }
  const PersonalityDefn *p = GetPersonalityDefn(personalityName);
  if (p == nullptr) {
    LogError("Cannot print PersonalityDefn.  personalityDefnPtr is NULL\n");
    return 0;
  }
  // NULL fields print as empty text instead of passing NULL to std::string.
  auto text = [](const char *t) { return std::string(t != nullptr ? t : ""); };
  std::string out = "\nPersonality Name: " + text(p->personalityName) + "\n" +
                    "Description: " + text(p->description) + "\n" +
                    "Dominant Table: " + text(p->dominantTable) + "\n\n" +
                    "Constituent Table Information\n";
  for (VectorNode *n = ElementAt(p->constituentTableVect, 0); n != nullptr; n = n->next) {
    const auto *c = static_cast<const ConstituentTable *>(n->element);
    out += "Constituent Table Name: " + text(c->tableId) + "\n" +
           "Constituent Table Index: " + std::to_string(c->tableIndex) + "\n" +
           "Foreign Key: " + text(c->fkConstraintId) + "\n" +
           "Mandatory Status: " + std::to_string(c->mandatory) + "\n\n";
  }
  // Written at debug level only; the return value tells only whether the personality was found.
  LogDebug("\n%s\n", out.c_str());
  return 1;
}

char **GetConstituentTables(const char *personalityName) {
  LogTrace("@@@ Inside GetConstituentTables @@@\n");
  if (personalityName == nullptr) {
    LogError("Cannot get constituent tables list.  PersonalityName is NULL\n");
    return nullptr;
  }
  const PersonalityDefn *p = GetPersonalityDefn(personalityName);
  if (p == nullptr) {
    LogError("Cannot get constituent tables list.  PersonalityDefn is NULL\n");
    return nullptr;
  }
  if (p->constituentTableVect == nullptr) {
    LogError("Cannot get constituent tables list.  ConstituentTableVect is NULL\n");
    return nullptr;
  }
  // Placeholder constituents and empty ids are skipped, so the list holds only named tables. The
  // caller frees it with FreePersonalityTextList.
  char **list = TextList([&](std::vector<const char *> &texts) {
    for (VectorNode *n = ElementAt(p->constituentTableVect, 0); n != nullptr; n = n->next) {
      const char *table = static_cast<const ConstituentTable *>(n->element)->tableId;
      if (HasText(table)) texts.push_back(table);
    }
  });
  if (list == nullptr) LogError("MEMORY_ALLOCATION_FAILURE\n");
  return list;
}

char **GetDominantTables(void) {
  LogTrace("@@@ Inside GetDominantTables @@@\n");
  // An empty or missing list gives NULL here, whereas GetPersonalityNames still returns a list
  // holding only "".
  if (gv_personalityDefnVect == nullptr || gv_personalityDefnVect->count == 0) return nullptr;
  char **list = TextList([](std::vector<const char *> &texts) {
    ForEachPersonality([&](const PersonalityDefn *p) {
      if (HasText(p->dominantTable)) texts.push_back(p->dominantTable);
    });
  });
  if (list == nullptr) LogError("MEMORY_ALLOCATION_FAILURE\n");
  return list;
}

char **GetPersonalityNames(void) {
  LogTrace("@@@ Inside GetPersonalityNames @@@\n");
  char **list = TextList([](std::vector<const char *> &texts) {
    ForEachPersonality([&](const PersonalityDefn *p) {
      if (HasText(p->personalityName)) texts.push_back(p->personalityName);
    });
  });
  if (list == nullptr) LogError("MEMORY_ALLOCATION_FAILURE\n");
  return list;
}

void FreePersonalityTextList(char **list) {
  if (list == nullptr) return;
  // Frees every entry up to the NULL ender, including the "" ender that TextList adds.
  for (char **t = list; *t != nullptr; ++t) std::free(*t);
  std::free(list);
}

bool IsDominantTable(const char *tableName) {
  LogTrace("@@@ Inside IsDominantTable @@@\n");
  bool found = false;
  if (tableName == nullptr) return false;
  ForEachPersonality([&](const PersonalityDefn *p) {
    // Exact, case-sensitive comparison, unlike the case-insensitive check ReadConstituent makes
    // against the dominant table.
    found = found || (p->dominantTable != nullptr && std::strcmp(p->dominantTable, tableName) == 0);
  });
  return found;
}

}  // extern "C"
