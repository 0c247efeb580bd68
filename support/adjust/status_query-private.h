// The ink-set classification of a status text, for the tests and the fuzz
// target. Not exported from the library.
#ifndef VEXA_STATUS_QUERY_PRIVATE_H
#define VEXA_STATUS_QUERY_PRIVATE_H

// The ink-set kind 0 to 6 of `get_inkset` for a status text.
int inkset_of_status(const char* text, int length);

#endif  // VEXA_STATUS_QUERY_PRIVATE_H
