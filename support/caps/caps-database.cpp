// Releasing the capability database and its lists.

#include <cstdlib>

#include "support/caps/caps-private.h"

namespace caps {
namespace {

// Frees a list up to (not including) `stop`, where a chained list begins.
void free_context_until(ContextNode* list, const ContextNode* stop) {
  // The walk ends at `stop` or at null, so it fits chained and unchained lists alike. If the first
  // list was empty and chaining made it start at `stop`, nothing is freed here.
  while (list != nullptr && list != stop) {
    ContextNode* next = list->next;
    std::free(list->value);
    std::free(list);
    list = next;
  }
}

void free_caps_until(CapNode* list, const CapNode* stop) {
  while (list != nullptr && list != stop) {
    CapNode* next = list->next;
    std::free(list->param);
    free_elements(list->elements);
    std::free(list);
    list = next;
  }
}

// Fits records that own no memory but their name. Paper sizes and constraint sizes both go through
// it.
template <typename Record>
void free_named(Record* list) {
  while (list != nullptr) {
    Record* next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

void free_constraints(ConsPaperSource* list) {
  while (list != nullptr) {
    ConsPaperSource* next = list->next;
    // The sizes hang off their source record, so they go before it; afterwards the pointer to them
    // would be gone.
    free_named(list->sizes);
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

}  // namespace

void free_elements(ElementNode* list) {
  while (list != nullptr) {
    ElementNode* next = list->next;
    std::free(list->name);
    std::free(list->value);
    std::free(list);
    list = next;
  }
}

void free_modes(PrintModeNode* list) {
  while (list != nullptr) {
    PrintModeNode* next = list->next;
    free_context_until(list->values, nullptr);
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

void free_caps(CapNode* list) {
  free_caps_until(list, nullptr);
}

void free_database(CapDatabase* database) {
  if (database == nullptr) return;
  // Opening may have linked the common list onto the end of `caps`. Stopping at its head leaves
  // those records to the next call, which would otherwise free them a second time. `printer_data`
  // and `printer_context` below follow the same pattern.
  free_caps_until(database->caps, database->common_caps);
  free_caps_until(database->common_caps, nullptr);
  free_named(database->paper_sizes);
  free_constraints(database->constraints);
  free_modes(database->color_modes);
  free_modes(database->mono_modes);
  free_modes(database->abwp_modes);
  free_context_until(database->printer_data, database->printer_context);
  free_context_until(database->printer_context, nullptr);
  std::free(database);
}

}  // namespace caps
