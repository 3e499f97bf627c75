// Fault injection for commit failures: fills the process's table of memory mappings so that
// exactly one more mapping fits. A fresh reservation then still succeeds, but committing part
// of it (which splits the mapping in two) fails. Only for death-test children: the process
// cannot map anything afterwards.
#pragma once

// True when the system's mapping limit is low enough to fill quickly (tests skip otherwise).
bool memory_map_limit_reachable(void);
// Returns false when the mapping limit could not be reached.
bool exhaust_memory_maps_but_one(void);
