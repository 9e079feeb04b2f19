// The mark of libbodyconv's exported calls: the library is built with
// hidden visibility and exports only what carries CVS_EXPORT (the wpCVS
// calls, the support layer's memory, lock, file and thread calls and the
// Dos module and resource calls).
#pragma once

#define CVS_EXPORT __attribute__((visibility("default")))
